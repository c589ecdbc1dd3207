// Multipart bodies of any shape: parsing never crashes, and feeding the body
// in pieces gives the same parts, contents and part ends as feeding it whole.
// Every file name, made fit for storing, is well-formed UTF-8 without any
// control character, and cleaning it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/multipart.h"
#include "base/text.h"

namespace {

void checkCleanName(const std::string& raw) {
  const std::string name = withoutControls(raw);
  for (size_t i = 0; i < name.size();) {
    size_t n = utf8Length(name, i);
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (n == 0 || c < 0x20 || c == 0x7F || (c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0))
      __builtin_trap();
    i += n;
  }
  if (withoutControls(name) != name) __builtin_trap();
}

std::vector<std::string> run(const std::string& body, size_t step) {
  std::vector<std::string> out, ends;
  MultipartParser parser(
      "xB",
      [&](const MultipartParser::Part& p) {
        checkCleanName(p.filename);
        out.push_back("part:" + p.name + "|" + p.filename);
        out.emplace_back();
        return out.size() < 64;
      },
      [&](const char* d, size_t n) {
        out.back().append(d, n);
        return true;
      },
      [&] {  // where each part's end was told: same for every feed size
        ends.push_back(std::to_string(out.size()) + ":" + std::to_string(out.back().size()));
        return true;
      });
  for (size_t at = 0; at < body.size(); at += step)
    if (!parser.feed(body.data() + at, std::min(step, body.size() - at))) break;
  out.push_back(parser.finished() ? "finished" : parser.broken() ? "broken" : "open");
  out.insert(out.end(), ends.begin(), ends.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = data[0] % 13 + 1;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (run(body, body.size() + 1) != run(body, step)) __builtin_trap();
  (void)formBoundary(body);
  return 0;
}
