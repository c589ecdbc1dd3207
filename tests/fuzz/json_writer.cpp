// Any bytes written as a JSON string come out as valid JSON that reads back to
// the same text wherever the input was valid UTF-8, with no raw < > &.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string out = encodeJSON(jsonMap({{in, Json(in)}}));
  if (out.find_first_of("<>&") != std::string::npos) abort();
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
