#pragma once
// Calendar times from and to the system clock's seconds, where the C
// library's thread-safe forms differ between systems (localtime_r, gmtime_r,
// timegm and strptime on POSIX; localtime_s, gmtime_s, _mkgmtime and the C++
// library's time_get on Windows).
//
// Thread rule: no state of its own; any thread.
#include <ctime>
#include <optional>
#include <string>

// The local or the UTC calendar time of `t`; nullopt when the system cannot tell it.
std::optional<std::tm> localCalendar(std::time_t t);
std::optional<std::tm> utcCalendar(std::time_t t);

// The seconds of a UTC calendar time (fields as std::tm holds them).
std::optional<std::time_t> fromUTCCalendar(std::tm tm);

// `text` read whole in the strftime-style `format` (the C locale's names of
// days and months); nullopt when any of it does not match.
std::optional<std::tm> parseCalendar(const std::string& text, const char* format);
