#include "net/json.h"

#include <cstdio>

#include "base/text.h"

Json jsonMap(const std::map<std::string, Json>& members) {
  Json obj = Json::object();
  for (const auto& [k, v] : members) obj[k] = v;  // std::map iterates in byte order
  return obj;
}

namespace {

void encode(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case Json::value_t::number_float: out += v.dump(); break;
    case Json::value_t::string: appendJSONString(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: appendJSONArray(out, v, encode); break;
    case Json::value_t::object: appendJSONObject(out, v.items(), encode); break;
    default: out += "null"; break;
  }
}

// An ASCII byte written as it stands.
bool plainASCII(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Characters past ASCII written as \uXXXX: the C1 controls, the line and
// paragraph separators and the bidirectional controls, none of which reach a
// terminal or a script's source raw.
bool escapedBeyondASCII(char32_t cp) {
  return (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 || isBidiControl(cp);
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (plainASCII(c)) {  // a run of them in one piece
      size_t end = i + 1;
      while (end < s.size() && plainASCII(static_cast<unsigned char>(s[end]))) ++end;
      out.append(s.data() + i, end - i);
      i = end;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:  // the other control characters, and < > &
          out += "\\u00";
          out += hexDigits[c >> 4];
          out += hexDigits[c & 15];
      }
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = decodeUTF8(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    if (escapedBeyondASCII(cp)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(cp >> shift) & 15];
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string encodeJSON(const Json& value) {
  std::string out;
  encode(out, value);
  return out;
}

namespace {

void encodeIndent(std::string& out, const Json& v, const std::string& indent, size_t depth) {
  auto newline = [&](size_t level) {
    out += '\n';
    for (size_t i = 0; i < level; ++i) out += indent;
  };
  if (v.is_array() && !v.empty()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      encodeIndent(out, e, indent, depth + 1);
    }
    newline(depth);
    out += ']';
  } else if (v.is_object() && !v.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      appendJSONString(out, k);
      out += ": ";
      encodeIndent(out, e, indent, depth + 1);
    }
    newline(depth);
    out += '}';
  } else {
    encode(out, v);
  }
}

}  // namespace

std::string encodeJSONIndent(const Json& value, const std::string& indent) {
  std::string out;
  encodeIndent(out, value, indent, 0);
  return out;
}
