#include <windows.h>

#include <string>

#include "base/text.h"
#include "platform/lowercase.h"
#include "platform/wide.h"

char32_t lowerLetter(char32_t cp) {
  std::string utf8;
  encodeUTF8(utf8, cp);
  const std::wstring in = widen(utf8);
  wchar_t buf[8];
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.data(), static_cast<int>(in.size()),
                        buf, static_cast<int>(std::size(buf)), nullptr, nullptr, 0);
  if (n <= 0) return cp;
  // One character in, one character out, or the letter stays.
  const std::string lowered = narrow(std::wstring_view(buf, static_cast<size_t>(n)));
  char32_t lc = 0;
  if (decodeUTF8(lowered, 0, lc) != lowered.size()) return cp;
  return lc;
}
