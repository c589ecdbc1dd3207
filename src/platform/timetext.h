#pragma once
// Time as RFC 3339 text in local time, on every system: the local calendar
// comes from platform/calendar.h and its UTC offset is that calendar read as
// if it were UTC, less the instant, so no field of struct tm that only some C
// libraries have is needed.
//
// When the system cannot tell the local calendar of an instant (the Windows
// C runtime knows none before 1970), or tells one a day or more away from
// UTC, the text is the UTC calendar with "Z".
//
// Thread rule: no state of its own; any thread (the C library's time zone is
// read, never changed, here).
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
