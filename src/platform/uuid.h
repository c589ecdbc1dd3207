#pragma once
// Random identifiers from the system's secure random source (getentropy on
// POSIX, BCryptGenRandom on Windows), and the lower-case hexadecimal text
// they are written in. Stateless; any thread.
#include <cstddef>
#include <string>

// Fills buf from the system's cryptographically secure source; false on failure.
bool secureRandom(void* buf, size_t n);

// `n` bytes from the secure random source as 2n hexadecimal digits; empty
// text when the source fails.
std::string randomHex(size_t n);

// 36 characters: 32 lower-case hexadecimal digits in groups of 8, 4, 4, 4 and
// 12 joined by "-"; the third group begins with "4", the fourth with 8, 9, a
// or b. Empty text when the random source fails.
std::string uuid4();
