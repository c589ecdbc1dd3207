#include "platform/calendar.h"

std::optional<std::tm> localCalendar(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

std::optional<std::tm> utcCalendar(std::time_t t) {
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

std::optional<std::time_t> fromUTCCalendar(std::tm tm) { return timegm(&tm); }

std::optional<std::tm> parseCalendar(const std::string& text, const char* format) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), format, &tm);
  if (!end || *end != '\0') return std::nullopt;
  return tm;
}
