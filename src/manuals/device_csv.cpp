#include "manuals/device_csv.h"

#include <cmath>

#include "base/text.h"
#include "platform/lowercase.h"

namespace {

// A value as the page reads it: text as it is, numbers and true/false as
// their text, anything else empty.
std::string text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    return v.dump();
  }
  return "";
}

std::string field(const Json& record, const char* key) {
  return record.is_object() && record.contains(key) ? text(record[key]) : "";
}

// The elements of an array member as text; not an array gives none.
std::vector<std::string> texts(const Json& record, const char* key) {
  std::vector<std::string> out;
  if (!record.is_object() || !record.contains(key) || !record[key].is_array()) return out;
  for (const Json& e : record[key]) out.push_back(text(e));
  return out;
}

std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// White space as the page's trim() knows it: Unicode's, less U+0085, plus the
// byte-order mark.
bool pageSpace(char32_t cp) { return cp == 0xFEFF || (cp != 0x85 && isUnicodeSpace(cp)); }

bool sameText(const std::string& a, const std::string& b) {
  return lowerText(trimWhere(a, pageSpace)) == lowerText(trimWhere(b, pageSpace));
}

// What a cell may not carry as it is, since a terminal or a reader would act
// on it: the control characters but tab and the line ends, and the
// bidirectional controls.
bool hiddenInCell(char32_t cp) {
  return (isControl(cp) && cp != '\t' && cp != '\n' && cp != '\r') || isBidiControl(cp);
}

// True when a spreadsheet could take the cell for a formula: its first
// character past white space and replaced characters is "=", "+", "-" or "@".
bool looksLikeFormula(std::string_view v) {
  for (size_t i = 0; i < v.size();) {
    char32_t cp;
    size_t n = decodeUTF8(v, i, cp);
    if (n == 0) return false;
    if (cp != 0xFFFD && !pageSpace(cp)) return cp == '=' || cp == '+' || cp == '-' || cp == '@';
    i += n;
  }
  return false;
}

std::string csvValue(const std::string& raw) {
  std::string v = replaceWhere(raw, hiddenInCell);
  if (looksLikeFormula(v)) v.insert(0, "'");
  if (v.find_first_of("\",\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::vector<std::string> rowOf(const Json& d, const std::vector<Manual>& manuals) {
  std::vector<std::string> kinds = texts(d, "kinds");
  if (kinds.empty()) kinds.push_back("Other");
  std::string firstLink;
  if (d.is_object() && d.contains("links") && d["links"].is_array() && !d["links"].empty())
    firstLink = field(d["links"][0], "url");
  std::vector<std::string> titles;
  for (const Manual& m : manuals)
    if (manualBelongsTo(m, d)) titles.push_back(m.Title);
  // The maker as the table shows it: the one discovery found, else the
  // organisation the hardware address is registered to.
  std::string maker = field(d, "maker");
  if (maker.empty()) maker = field(d, "vendor");
  // The presence times as the record holds them: a device present has no "goneSince".
  return {field(d, "name"),  field(d, "ip"),    field(d, "mac"),        field(d, "host"),
          joined(kinds, " "), maker,             field(d, "model"),     joined(texts(d, "via"), " "),
          joined(texts(d, "ports"), " "), firstLink, joined(titles, "; "), field(d, "firstSeen"),
          field(d, "goneSince")};
}

void appendRow(std::string& out, const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + csvValue(cells[i]);
}

}  // namespace

bool manualBelongsTo(const Manual& m, const Json& device) {
  const std::string ip = field(device, "ip");
  if (m.Scope == "device") {
    const std::string mac = field(device, "mac");
    return m.Device == (mac.empty() ? ip : mac) || m.Device == ip;
  }
  const std::string maker = field(device, "maker");
  return !m.Model.empty() && sameText(m.Model, field(device, "model")) &&
         (m.Maker.empty() || maker.empty() || sameText(m.Maker, maker));
}

std::string devicesCSV(const Json& devices, const std::vector<Manual>& manuals) {
  std::string out = "\xEF\xBB\xBF";
  appendRow(out, {"Name", "IP", "MAC", "Host", "Type", "Maker", "Model", "Found by", "Open ports", "Web page", "Manuals",
                  "First seen", "Gone since"});
  if (!devices.is_array()) return out;
  for (const Json& d : devices) {
    out += "\r\n";
    appendRow(out, rowOf(d, manuals));
  }
  return out;
}
