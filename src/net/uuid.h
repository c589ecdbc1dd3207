#pragma once
// Version-4 UUIDs from the system's secure random source.
#include <string>

// 36 characters: 32 lower-case hexadecimal digits in groups of 8, 4, 4, 4 and
// 12 joined by "-"; the third group begins with "4", the fourth with 8, 9, a
// or b. Empty text when the random source fails.
std::string uuid4();
