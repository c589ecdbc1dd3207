#pragma once
// Unicode lower-casing of text, where each system keeps its own case tables:
// the C library's towlower_l in a UTF-8 locale on POSIX (lowercase_posix.cpp),
// LCMapStringEx with the invariant locale on Windows (lowercase_windows.cpp).
// Both apply the simple, one-character-to-one-character mapping.
//
// Thread rule: no state but the POSIX locale, made once on first use; any
// thread.
#include <string>
#include <string_view>

// Unicode lower case of well-formed UTF-8; A-Z lowered as lowerASCII does,
// and bytes that are not well-formed stay as they are, so no byte is lost.
// DNS names compare this way.
std::string lowerText(std::string_view s);

// The lower case of one non-ASCII scalar value; `cp` itself when it has none
// or when the system's tables cannot tell.
char32_t lowerLetter(char32_t cp);
