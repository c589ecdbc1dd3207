#pragma once
// Time as RFC 3339 text in local time.
#include <chrono>
#include <string>

using WallTime = std::chrono::system_clock::time_point;

// With fractional seconds, trailing zeros dropped (no fraction when it is zero),
// and the UTC offset: 2026-10-25T18:12:02.123456+01:00.
std::string rfc3339Nano(WallTime t);
// Whole seconds, "Z" at offset zero: 2026-10-25T18:12:02+01:00.
std::string rfc3339Seconds(WallTime t);
// "2026/10/25 18:12:02", the prefix of the fatal start-up message.
std::string logStamp(WallTime t);
