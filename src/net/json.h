#pragma once
// The one JSON encoder of the program.
//
// Values are nlohmann::ordered_json, so records keep the order in which their
// fields were put in. Objects that are maps are built with jsonMap(), which
// inserts the keys in ascending byte order. encodeJSON writes compact text;
// in strings "<", ">" and "&" become \u003c, \u003e, \u0026; the control
// characters (C0 and C1), U+2028/U+2029 and the bidirectional controls
// (U+202A-U+202E, U+2066-U+2069) are escaped too, and bytes that are not
// valid UTF-8 become U+FFFD.
//
// Thread rule: no state; any thread.
#include <map>
#include <string>
#include <string_view>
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

// The compact layout of encodeJSON for writers that skip building a Json
// value: an array of `items`, each element written by `one(out, element)`.
template <class Range, class Write>
void appendJSONArray(std::string& out, const Range& items, Write one) {
  out += '[';
  bool first = true;
  for (const auto& e : items) {
    if (!first) out += ',';
    first = false;
    one(out, e);
  }
  out += ']';
}

// An object of `members` (key, value pairs in the order given), each value
// written by `one(out, value)`.
template <class Range, class Write>
void appendJSONObject(std::string& out, const Range& members, Write one) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ',';
    first = false;
    appendJSONString(out, key);
    out += ':';
    one(out, value);
  }
  out += '}';
}
