#include "net/json_read.h"

std::optional<nlohmann::json> readFirstJSON(std::string_view text) {
  nlohmann::json value;
  // The library's own value builder, told to report a syntax error instead of
  // throwing it; sax_parse's strict=false stops after the first value.
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> build(value, false);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &build, nlohmann::json::input_format_t::json, false))
    return std::nullopt;
  return value;
}
