// Web page bodies of any shape: the title extractor never crashes, and what it
// returns is folded (no leading, trailing or doubled ASCII white space) and
// never longer than the page. The entity decoder never grows its input, and
// the redirect decision never follows to a host other than the device.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sweep/webprobe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string title = pageTitle(text);
  if (title.size() > text.size()) __builtin_trap();
  if (!title.empty()) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    if (blank(title.front()) || blank(title.back())) __builtin_trap();
    for (size_t i = 1; i < title.size(); ++i)
      if (blank(title[i]) && (title[i] != ' ' || blank(title[i - 1]))) __builtin_trap();
  }
  if (htmlUnescape(text).size() > text.size()) __builtin_trap();
  if (foldSpace(text).size() > text.size()) __builtin_trap();
  if (followRedirect(1, text, "192.168.1.20") && text.find("192.168.1.20") == std::string::npos) __builtin_trap();
  return 0;
}
