#pragma once
// The one JSON encoder of the program.
//
// Values are nlohmann::ordered_json, so records keep the order in which their
// fields were put in. Objects that are maps are built with jsonMap(), which
// inserts the keys in ascending byte order. encodeJSON writes compact text;
// in strings "<", ">" and "&" become \u003c, \u003e, \u0026, U+2028/U+2029
// are escaped too, and bytes that are not valid UTF-8 become U+FFFD.
#include <map>
#include <string>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// An object with its keys in ascending byte order.
Json jsonMap(const std::map<std::string, Json>& members);

std::string encodeJSON(const Json& value);

// The same text rules, laid out one member or element per line, each level
// indented by `indent`, with ": " after keys. Empty arrays and objects stay
// "[]" and "{}". No line end after the last line.
std::string encodeJSONIndent(const Json& value, const std::string& indent);

// Appends s as a JSON string literal (with quotes) under the rules above.
void appendJSONString(std::string& out, std::string_view s);
