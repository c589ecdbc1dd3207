// Any bytes written as a JSON string come out as valid JSON that reads back to
// the same text wherever the input was valid UTF-8, with no raw < > & and no
// raw C1 control, line or paragraph separator or bidirectional control.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/json.h"

namespace {

// True when `out` holds U+0080-U+009F, U+2028-U+202E or U+2066-U+2069 as UTF-8.
bool rawTerminalText(const std::string& out) {
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    const unsigned char a = out[i], b = out[i + 1];
    if (a == 0xC2 && b >= 0x80 && b <= 0x9F) return true;
    if (a == 0xE2 && i + 2 < out.size()) {
      const unsigned char c = out[i + 2];
      if ((b == 0x80 && c >= 0xA8 && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string out = encodeJSON(jsonMap({{in, Json(in)}}));
  if (out.find_first_of("<>&") != std::string::npos || rawTerminalText(out)) abort();
  auto back = nlohmann::json::parse(out, nullptr, false);
  if (back.is_discarded() || !back.is_object() || back.size() != 1) abort();
  const std::string& key = back.begin().key();
  const std::string& value = back.begin().value().get_ref<const std::string&>();
  if (key != value) abort();
  // Valid UTF-8 input survives unchanged (the library's own encoder refuses invalid UTF-8).
  bool validUTF8 = true;
  try {
    (void)nlohmann::json(in).dump();
  } catch (const nlohmann::json::type_error&) {
    validUTF8 = false;
  }
  if (validUTF8 && value != in) abort();
  return 0;
}
