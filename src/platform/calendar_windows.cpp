#include <iomanip>
#include <locale>
#include <sstream>

#include "platform/calendar.h"

std::optional<std::tm> localCalendar(std::time_t t) {
  std::tm tm{};
  if (localtime_s(&tm, &t) != 0) return std::nullopt;
  return tm;
}

std::optional<std::tm> utcCalendar(std::time_t t) {
  std::tm tm{};
  if (gmtime_s(&tm, &t) != 0) return std::nullopt;
  return tm;
}

std::optional<std::time_t> fromUTCCalendar(std::tm tm) {
  std::time_t t = _mkgmtime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

std::optional<std::tm> parseCalendar(const std::string& text, const char* format) {
  std::tm tm{};
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> std::get_time(&tm, format);
  if (in.fail()) return std::nullopt;
  // Whole: nothing may follow.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return tm;
}
