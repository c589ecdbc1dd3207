// Links of any text: a stored link is http(s) with a host, holds no byte that
// could break a header or an attribute, and is its own normal form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "manuals/library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string host;
  auto link = normalizeLink(text, &host);
  if (!link) return 0;
  if (link->rfind("http://", 0) != 0 && link->rfind("https://", 0) != 0) __builtin_trap();
  if (host.empty()) __builtin_trap();
  for (unsigned char c : *link)
    if (c <= 0x20 || c >= 0x7f || strchr("\"<>\\^`{|}", c)) __builtin_trap();
  std::string again;
  auto second = normalizeLink(*link, &again);
  if (!second || *second != *link || again != host) __builtin_trap();
  return 0;
}
