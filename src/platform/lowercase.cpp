#include "platform/lowercase.h"

#include "base/text.h"

std::string lowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += lowerASCII(static_cast<char>(c));
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = decodeUTF8(s, i, cp);
    if (n == 0) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t lc = lowerLetter(cp);
    if (lc > 0x10FFFF || (lc >= 0xD800 && lc <= 0xDFFF)) lc = cp;
    encodeUTF8(out, lc);
    i += n;
  }
  return out;
}
