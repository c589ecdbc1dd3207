// The device list written straight into one buffer, in the layout of the one
// JSON encoder (net/json.h). The members, their order and the rules for empty
// values are those of toJSON(Device) in store.cpp; the unit tests hold the two
// to the same bytes.
#include "devices/store.h"
#include "devices/vendor.h"
#include "net/json.h"

namespace {

void appendInt(std::string& out, int64_t v) { out += std::to_string(v); }

// A member after the first one: `key` is its name written out whole, with the
// comma before it and the colon after it, as in ",\"name\":". Member names
// are plain ASCII, which the string writer leaves as they are.
void appendTextMember(std::string& out, std::string_view key, const std::string& value) {
  out += key;
  appendJSONString(out, value);
}

void appendText(std::string& out, const std::string& text) { appendJSONString(out, text); }

// A list of texts; null when it has no entries.
void appendTextList(std::string& out, const std::vector<std::string>& list) {
  if (list.empty()) {
    out += "null";
    return;
  }
  appendJSONArray(out, list, appendText);
}

void appendService(std::string& out, const Service& s) {
  out += "{\"type\":";
  appendJSONString(out, s.Type);
  appendTextMember(out, ",\"name\":", s.Name);
  if (s.Port != 0) {
    out += ",\"port\":";
    appendInt(out, s.Port);
  }
  if (s.TXT && !s.TXT->empty()) {
    out += ",\"txt\":";
    appendJSONObject(out, *s.TXT, appendText);  // ascending byte order
  }
  out += '}';
}

void appendLink(std::string& out, const Link& l) {
  out += "{\"label\":";
  appendJSONString(out, l.Label);
  appendTextMember(out, ",\"url\":", l.URL);
  out += '}';
}

void appendDevice(std::string& out, const Device& d) {
  out += "{\"ip\":";
  appendJSONString(out, d.IP);
  appendTextMember(out, ",\"name\":", d.Name);
  if (!d.Host.empty()) appendTextMember(out, ",\"host\":", d.Host);
  out += ",\"kinds\":";
  appendTextList(out, d.Kinds);
  if (!d.Maker.empty()) appendTextMember(out, ",\"maker\":", d.Maker);
  if (!d.Model.empty()) appendTextMember(out, ",\"model\":", d.Model);
  if (!d.Services.empty()) {
    out += ",\"services\":";
    appendJSONArray(out, d.Services, appendService);
  }
  if (!d.Links.empty()) {
    out += ",\"links\":";
    appendJSONArray(out, d.Links, appendLink);
  }
  if (!d.Ports.empty()) {
    out += ",\"ports\":";
    appendJSONArray(out, d.Ports, appendInt);
  }
  if (!d.MAC.empty()) appendTextMember(out, ",\"mac\":", d.MAC);
  if (std::string_view v = vendorOf(d.MAC); !v.empty()) {
    out += ",\"vendor\":";
    appendJSONString(out, v);
  }
  if (d.MACs.size() > 1) {
    out += ",\"macs\":";
    appendJSONArray(out, d.MACs, appendText);
  }
  out += ",\"via\":";
  appendTextList(out, d.Via);
  appendTextMember(out, ",\"seen\":", rfc3339Nano(d.Seen));
  appendTextMember(out, ",\"firstSeen\":", rfc3339Nano(d.FirstSeen));
  if (d.GoneSince != WallTime{}) appendTextMember(out, ",\"goneSince\":", rfc3339Nano(d.GoneSince));
  out += '}';
}

}  // namespace

void appendDevicesJSON(std::string& out, const std::vector<Device>& devices) {
  appendJSONArray(out, devices, appendDevice);
}
