#pragma once
// UTF-8 inside the program, UTF-16 at every Win32 call: the one pair of
// converters between them (Windows only).
//
// Invalid input never fails: an ill-formed UTF-8 sequence or a lone UTF-16
// surrogate becomes U+FFFD, as the system's own converters do.
//
// Thread rule: no state; any thread.
#ifdef _WIN32
#include <string>
#include <string_view>

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
#endif
