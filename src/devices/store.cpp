#include "devices/store.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "devices/presence.h"
#include "devices/vendor.h"

namespace {

bool fits(const std::string& text) { return text.size() <= Device::maxTextBytes; }

// Appends `v` unless it is empty, already listed, too long or the list is full.
void addUnique(std::vector<std::string>& list, const std::string& v, size_t max) {
  if (v.empty() || !fits(v)) return;
  if (std::find(list.begin(), list.end(), v) != list.end()) return;
  if (list.size() >= max) return;
  list.push_back(v);
}

// Sets an empty field to the trimmed value; a blank or too long value leaves it empty.
void setOnce(std::string& field, const std::string& value) {
  if (!field.empty()) return;
  std::string v = trimSpace(value);
  if (fits(v)) field = std::move(v);
}

bool txtWithinBounds(const TxtMap& m) {
  if (m.size() > Device::maxTxtKeys) return false;
  size_t bytes = 0;
  for (const auto& [k, v] : m) bytes += k.size() + v.size();
  return bytes <= Device::maxTxtBytes;
}

}  // namespace

std::shared_ptr<const TxtMap> boundedTxt(const std::shared_ptr<const TxtMap>& txt) {
  if (!txt || txtWithinBounds(*txt)) return txt;
  auto out = std::make_shared<TxtMap>();
  size_t bytes = 0;
  for (const auto& [k, v] : *txt) {
    if (out->size() >= Device::maxTxtKeys) break;
    if (bytes + k.size() + v.size() > Device::maxTxtBytes) continue;
    bytes += k.size() + v.size();
    out->emplace_hint(out->end(), k, v);
  }
  return out;
}

bool Device::SetName(const std::string& name, int rank) {
  std::string n = trimSpace(name);
  if (n.empty() || !fits(n)) return false;
  if (!Name.empty() && nameRank > rank) return false;
  Name = n;
  nameRank = rank;
  webTitlePort = 0;
  return true;
}

void Device::SetWebTitle(const std::string& title, int port, unsigned sweep) {
  if (webTitlePort != 0 && webTitleSweep == sweep && webTitlePort < port) return;
  if (!SetName(title, 1)) return;
  webTitlePort = port;
  webTitleSweep = sweep;
}

void Device::AddKind(const std::string& kind) { addUnique(Kinds, kind, maxKinds); }
void Device::AddVia(const std::string& source) { addUnique(Via, source, maxVia); }

void Device::SetMaker(const std::string& maker) { setOnce(Maker, maker); }
void Device::SetModel(const std::string& model) { setOnce(Model, model); }

void Device::AddLink(const std::string& label, const std::string& address) {
  if (!fits(label) || !fits(address)) return;
  for (const auto& l : Links)
    if (l.URL == address) return;
  if (Links.size() >= maxLinks) return;
  Links.push_back({label, address});
}

void Device::AddPort(int port) {
  if (std::find(Ports.begin(), Ports.end(), port) != Ports.end()) return;
  if (Ports.size() >= maxPorts) return;
  Ports.push_back(port);
  std::sort(Ports.begin(), Ports.end());
}

void Device::AddService(const Service& service) {
  if (!fits(service.Type) || !fits(service.Name)) return;
  for (auto& s : Services) {
    if (s.Type == service.Type && s.Name == service.Name) {
      if (service.Port != 0) s.Port = service.Port;
      if (service.TXT && !service.TXT->empty()) s.TXT = boundedTxt(service.TXT);
      return;
    }
  }
  if (Services.size() >= maxServices) return;
  Services.push_back(service);
  Services.back().TXT = boundedTxt(service.TXT);
}

Store::Store() : Store(&Clock::now) {}

Store::Store(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void Store::Update(std::span<const uint8_t> bytes, const Change& change, Proof proof) {
  if (auto v4 = ipv4FromBytes(bytes)) Update(*v4, change, proof);
}

void Store::Update(const IPv4& v4, const Change& change, Proof proof) {
  if (v4[0] == 127) return;
  if (v4 == IPv4{0, 0, 0, 0}) return;
  const bool proves = proof == Proof::ownAddress;
  const auto now = now_();
  std::lock_guard<std::mutex> lock(mu);
  auto it = findOrMake(ipValue(v4), v4, proves, now);
  if (it == devs.end()) return;
  Record& r = it->second;
  if (proves && !r.proven) {
    unproven.erase(r.recent);
    r.proven = true;
  } else if (!r.proven) {
    unproven.splice(unproven.end(), unproven, r.recent);  // now the one heard last
  }
  r.heard = now;
  r.mark = ++ver;
  r.dev.Seen = std::chrono::system_clock::now();
  if (r.dev.FirstSeen == WallTime{}) r.dev.FirstSeen = r.dev.Seen;
  markSeen(r.dev);
  if (change) change(r.dev);
}

Store::Records::iterator Store::findOrMake(uint32_t key, const IPv4& v4, bool proven, Clock::time_point now) {
  auto it = devs.find(key);
  if (it != devs.end()) return it;
  if (devs.size() >= maxDevices) {
    // Full: the unproven record heard least recently gives way, to an
    // unproven newcomer only once it has gone quiet.
    if (unproven.empty()) return devs.end();
    auto oldest = devs.find(unproven.front());
    if (!proven && now - oldest->second.heard < unprovenFreshFor) return devs.end();
    devs.erase(oldest);
    unproven.pop_front();
  }
  it = devs.emplace(key, Record{}).first;
  it->second.dev.IP = ipText(v4);
  it->second.recent = unproven.insert(unproven.end(), key);  // unproven until the caller says otherwise
  return it;
}

void Store::Update(std::string_view address, const Change& change, Proof proof) {
  if (auto v4 = parseIPv4(address)) Update(*v4, change, proof);
}

std::vector<Device> Store::List() const {
  uint64_t version = 0;
  return List(version);
}

std::vector<Device> Store::List(uint64_t& version) const {
  std::vector<Device> out;
  std::lock_guard<std::mutex> lock(mu);
  out.reserve(devs.size());
  for (const auto& [key, r] : devs) {  // numeric keys: already in address order
    out.push_back(r.dev);  // vectors are copied; TXT maps are shared
    if (out.back().Name.empty()) out.back().Name = out.back().Host;
  }
  version = ver;
  return out;
}

uint64_t Store::version() const {
  std::lock_guard<std::mutex> lock(mu);
  return ver;
}

void Store::Note(std::string_view address, const Change& change) {
  const std::optional<IPv4> v4 = parseIPv4(address);
  if (!v4) return;
  std::lock_guard<std::mutex> lock(mu);
  auto it = devs.find(ipValue(*v4));
  if (it == devs.end()) return;
  ++ver;
  change(it->second.dev);
}

std::vector<IPv4> Store::Addresses(const std::function<bool(const Device&)>& which) const {
  std::vector<IPv4> out;
  std::lock_guard<std::mutex> lock(mu);
  out.reserve(devs.size());
  for (const auto& [key, r] : devs)
    if (!which || which(r.dev)) out.push_back(ipFromValue(key));
  return out;
}

void Store::Judge(uint64_t since, const std::function<bool(const Device&)>& judged, WallTime scanEnd) {
  std::lock_guard<std::mutex> lock(mu);
  bool changed = false;
  for (auto& [key, r] : devs)
    if (judged(r.dev)) changed = applyPresence(r.dev, r.mark > since, scanEnd) || changed;
  if (changed) ++ver;
}

Json toJSON(const Service& s) {
  Json j = Json::object();
  j["type"] = s.Type;
  j["name"] = s.Name;
  if (s.Port != 0) j["port"] = s.Port;
  if (s.TXT && !s.TXT->empty()) {
    Json t = Json::object();
    for (const auto& [k, v] : *s.TXT) t[k] = v;  // ascending byte order
    j["txt"] = std::move(t);
  }
  return j;
}

Json toJSON(const Link& l) {
  Json j = Json::object();
  j["label"] = l.Label;
  j["url"] = l.URL;
  return j;
}

static Json textList(const std::vector<std::string>& v) {
  if (v.empty()) return nullptr;
  return Json(v);
}

Json toJSON(const Device& d) {
  Json j = Json::object();
  j["ip"] = d.IP;
  j["name"] = d.Name;
  if (!d.Host.empty()) j["host"] = d.Host;
  j["kinds"] = textList(d.Kinds);
  if (!d.Maker.empty()) j["maker"] = d.Maker;
  if (!d.Model.empty()) j["model"] = d.Model;
  if (!d.Services.empty()) {
    Json a = Json::array();
    for (const auto& s : d.Services) a.push_back(toJSON(s));
    j["services"] = std::move(a);
  }
  if (!d.Links.empty()) {
    Json a = Json::array();
    for (const auto& l : d.Links) a.push_back(toJSON(l));
    j["links"] = std::move(a);
  }
  if (!d.Ports.empty()) j["ports"] = d.Ports;
  if (!d.MAC.empty()) j["mac"] = d.MAC;
  if (std::string_view v = vendorOf(d.MAC); !v.empty()) j["vendor"] = v;  // from the address, at write time
  if (d.MACs.size() > 1) j["macs"] = d.MACs;
  j["via"] = textList(d.Via);
  j["seen"] = rfc3339Nano(d.Seen);
  j["firstSeen"] = rfc3339Nano(d.FirstSeen);
  if (d.GoneSince != WallTime{}) j["goneSince"] = rfc3339Nano(d.GoneSince);
  return j;
}

Json devicesJSON(const std::vector<Device>& devices) {
  Json a = Json::array();
  for (const auto& d : devices) a.push_back(toJSON(d));
  return a;
}
