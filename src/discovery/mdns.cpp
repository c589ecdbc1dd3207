// The mDNS answer cache, the query writer and the mapping of cached services
// onto device records.
#include "discovery/mdns.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "platform/lowercase.h"

namespace {

const std::string enumerationName = "_services._dns-sd._udp.local.";

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Lower-cases `s` and records, for every byte of the result, the offset in `s`
// of the character it came from.
std::string lowerWithOffsets(std::string_view s, std::vector<size_t>& offsets) {
  std::string out;
  offsets.clear();
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    if (static_cast<uint8_t>(s[i]) >= 0xC0)
      while (n < 4 && i + n < s.size() && (static_cast<uint8_t>(s[i + n]) & 0xC0) == 0x80) ++n;
    std::string part = lowerText(s.substr(i, n));
    out += part;
    offsets.insert(offsets.end(), part.size(), i);
    i += n;
  }
  return out;
}

// Refreshes a known key; a new one is kept while the map and the sender's quota have room.
template <class Map, class Value>
void putCapped(Map& m, const std::string& key, Value&& v, senderQuota& quota, const IPv4& sender) {
  auto it = m.find(key);
  if (it != m.end()) {
    it->second = std::forward<Value>(v);
  } else if (m.size() < mdnsFacts::maxNames && quota.take(sender)) {
    m.emplace(key, std::forward<Value>(v));
  }
}

// A TXT record's strings as a map: lower-case key -> value after the first
// "=" ("" without one); empty strings are skipped, a later key wins.
std::shared_ptr<TxtMap> txtMap(const std::vector<std::string>& strings) {
  auto m = std::make_shared<TxtMap>();
  for (const auto& s : strings) {
    if (s.empty()) continue;
    size_t eq = s.find('=');
    if (eq == std::string::npos)
      (*m)[lowerText(s)] = "";
    else
      (*m)[lowerText(s.substr(0, eq))] = s.substr(eq + 1);
  }
  return m;
}

}  // namespace

const std::vector<std::string> mdnsServiceTypes = {
    "_ndi._tcp",         "_netaudio-arc._udp", "_netaudio-cmc._udp", "_netaudio-dbc._udp", "_netaudio-chan._udp",
    "_rtsp._tcp",        "_axis-video._tcp",   "_onvif._tcp",        "_blackmagic._tcp",   "_http._tcp",
    "_https._tcp",       "_airplay._tcp",      "_raop._tcp",         "_googlecast._tcp",   "_ipp._tcp",
    "_printer._tcp",     "_pdl-datastream._tcp", "_smb._tcp",        "_ssh._tcp",          "_osc._udp",
    "_device-info._tcp", "_hap._tcp",          "_workstation._tcp",
};

mdnsFacts::mdnsFacts() {
  for (const auto& t : mdnsServiceTypes) types.insert(t + ".local.");
}

void mdnsFacts::absorb(std::string_view packet, const IPv4& sender) {
  dns::Reader r(packet);
  const std::optional<dns::Header> h = r.header();
  if (!h) return;
  for (int i = 0; i < h->qdcount; ++i)
    if (!r.question()) return;
  const uint16_t counts[3] = {h->ancount, h->nscount, h->arcount};
  for (int section = 0; section < 3; ++section) {
    for (int i = 0; i < counts[section]; ++i) {
      const std::optional<dns::RecordHeader> rr = r.record();
      if (!rr || !record(r, section, sender, *rr)) return;
    }
  }
}

bool mdnsFacts::record(const dns::Reader& packet, int section, const IPv4& sender, const dns::RecordHeader& rr) {
  const std::string key = lowerText(rr.name);
  switch (rr.type) {
    case dns::typeA: {
      const std::optional<IPv4> a = packet.a(rr);
      if (!a) return false;
      putCapped(addr, key, *a, namesBy, sender);
      return true;
    }
    case dns::typePTR: {
      const std::optional<std::string> read = packet.ptr(rr);
      if (!read) return false;
      notePTR(key, *read, sender);
      return true;
    }
    case dns::typeSRV: {
      const std::optional<dns::SRVData> s = packet.srv(rr);
      if (!s) return false;
      putCapped(srv, key, srvEntry{s->priority, s->weight, s->port, s->target}, namesBy, sender);
      putCapped(from, key, sender, namesBy, sender);
      return true;
    }
    case dns::typeTXT: {
      const std::optional<std::vector<std::string>> strings = packet.txt(rr);
      if (!strings) return false;
      auto m = txtMap(*strings);
      if (!m->empty()) putCapped(txt, key, std::shared_ptr<const TxtMap>(std::move(m)), namesBy, sender);
      return true;
    }
    default:
      return true;
  }
}

void mdnsFacts::notePTR(const std::string& key, const std::string& target, const IPv4& sender) {
  if (key == enumerationName) {
    const std::string t = lowerText(target);
    if (!types.count(t) && types.size() < maxNames && namesBy.take(sender)) types.insert(t);
    return;
  }
  if (key.empty() || key[0] != '_' || !endsWith(key, ".local.")) return;  // not a service type
  auto it = ptr.find(key);
  if (it == ptr.end()) {
    if (ptr.size() >= maxNames || !namesBy.take(sender)) return;
    it = ptr.emplace(key, std::set<std::string>{}).first;
  }
  if (!it->second.count(target) && instances < maxNames && namesBy.take(sender)) {
    it->second.insert(target);
    heard.emplace(target, instances++);
  }
  const std::string lt = lowerText(target);
  if (from.find(lt) == from.end() && from.size() < maxNames && namesBy.take(sender)) from.emplace(lt, sender);
}

std::vector<uint8_t> mdnsQuery(const std::vector<std::string>& names, uint16_t qtype) {
  dns::Writer w;
  for (const auto& n : names) w.question(n, qtype, 0x8001);
  return w.bytes();
}

std::string instanceLabel(const std::string& instanceName, const std::string& typeName) {
  std::string inst = instanceName;
  std::string type = typeName;
  if (!inst.empty() && inst.back() == '.') inst.pop_back();
  if (!type.empty() && type.back() == '.') type.pop_back();

  std::vector<size_t> offsets;
  std::string lowered = lowerWithOffsets(inst, offsets);
  size_t at = lowered.find("." + lowerText(type));
  if (at != std::string::npos && offsets[at] > 0) inst.resize(offsets[at]);

  static const std::pair<std::string_view, std::string_view> escapes[] = {
      {"\\032", " "}, {"\\.", "."}, {"\\(", "("}, {"\\)", ")"}, {"\\\\", "\\"}, {"\\040", "("}, {"\\041", ")"},
  };
  return replaceEscapes(inst, '\\', escapes);
}

std::string mdnsKind(const std::string& t) {
  if (t == "_ndi._tcp") return "NDI";
  if (t.rfind("_netaudio", 0) == 0) return "Dante";
  if (t == "_rtsp._tcp" || t == "_axis-video._tcp" || t == "_onvif._tcp") return "Camera";
  if (t == "_blackmagic._tcp" || t == "_osc._udp") return "AV";
  if (t == "_ipp._tcp" || t == "_printer._tcp" || t == "_pdl-datastream._tcp") return "Printer";
  if (t == "_airplay._tcp" || t == "_raop._tcp" || t == "_googlecast._tcp") return "Media";
  if (t == "_smb._tcp" || t == "_ssh._tcp" || t == "_workstation._tcp") return "Computer";
  return "";
}

namespace {

struct instanceFacts {
  std::string type;  // "_ipp._tcp"
  std::string label;
  bool hasSRV = false;
  int port = 0;
  std::string target;  // without the final "."
  std::shared_ptr<const TxtMap> txt;
  std::string address;  // dotted
};

std::string txtValue(const std::shared_ptr<const TxtMap>& m, const std::string& key) {
  if (!m) return "";
  auto it = m->find(key);
  return it == m->end() ? "" : it->second;
}

void applyInstance(Device& d, const instanceFacts& f) {
  d.AddVia("Bonjour");
  if (f.hasSRV && !f.target.empty() && d.Host.empty()) {
    std::string host = f.target;
    if (endsWith(host, ".local")) host.resize(host.size() - 6);
    d.Host = host;
  }
  d.AddService(Service{f.type, f.label, f.port, f.txt});
  const std::string kind = mdnsKind(f.type);
  d.AddKind(kind);

  if (f.type == "_ndi._tcp") {
    size_t p = f.label.find(" (");
    if (p != std::string::npos && p > 0) d.SetName(f.label.substr(0, p), 2);
  } else if (f.type == "_netaudio-arc._udp") {
    d.SetName(f.label, 3);
  } else if (f.type == "_device-info._tcp") {
    d.SetModel(txtValue(f.txt, "model"));
  } else if (kind == "Printer" || kind == "Media" || kind == "Camera" || kind == "AV") {
    d.SetName(f.label, 2);
  } else {
    d.SetName(f.label, 1);
  }

  for (const char* k : {"mf", "manufacturer", "usb_mfg", "vendor"}) {
    std::string v = txtValue(f.txt, k);
    if (!v.empty()) d.SetMaker(v);
  }
  if (f.type != "_device-info._tcp") {
    for (const char* k : {"model", "md", "usb_mdl", "ty"}) {
      std::string v = txtValue(f.txt, k);
      if (!v.empty()) d.SetModel(v);
    }
  }

  if (f.hasSRV && (f.type == "_http._tcp" || f.type == "_https._tcp")) {
    const std::string scheme = f.type == "_http._tcp" ? "http" : "https";
    std::string path = txtValue(f.txt, "path");
    if (path.empty() || path[0] != '/') path = "/" + path;
    d.AddLink("Web page", scheme + "://" + f.address + portSuffix(scheme, f.port) + path);
  }
}

struct listedInstance {
  const std::string* typeName;  // key of `ptr`
  const std::string* instance;  // as received
};

// Every instance of `ptr` in the order it was first heard; instances the cache
// did not hear itself come last.
std::vector<listedInstance> inHearingOrder(const mdnsFacts& c) {
  std::vector<std::pair<size_t, listedInstance>> order;
  for (const auto& [typeName, members] : c.ptr)
    for (const auto& inst : members) {
      auto it = c.heard.find(inst);
      order.push_back({it == c.heard.end() ? SIZE_MAX : it->second, {&typeName, &inst}});
    }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<listedInstance> out;
  out.reserve(order.size());
  for (const auto& o : order) out.push_back(o.second);
  return out;
}

}  // namespace

void mdnsFacts::publish(Store& store) const {
  for (const auto& [typeNamePtr, instPtr] : inHearingOrder(*this)) {
    const std::string& typeName = *typeNamePtr;
    const std::string& inst = *instPtr;
    std::string serviceType = typeName;
    if (endsWith(serviceType, ".local.")) serviceType.resize(serviceType.size() - 7);
    const std::string li = lowerText(inst);
    instanceFacts f;
    f.type = serviceType;
    bool have = false;
    IPv4 a{};
    if (auto it = from.find(li); it != from.end()) {
      a = it->second;
      have = true;
    }
    auto s = srv.find(li);
    if (s != srv.end()) {
      f.hasSRV = true;
      f.port = s->second.port;
      f.target = dns::wireText(s->second.target);
      if (!f.target.empty() && f.target.back() == '.') f.target.pop_back();
      if (auto it = addr.find(lowerText(s->second.target)); it != addr.end()) {
        a = it->second;
        have = true;
      }
    }
    if (!have) continue;
    f.label = instanceLabel(dns::wireText(inst), dns::wireText(typeName));
    if (auto it = txt.find(li); it != txt.end()) f.txt = it->second;
    f.address = ipText(a);
    store.Update(a, [&f](Device& d) { applyInstance(d, f); });
  }
}

mdnsQuestions mdnsFacts::unanswered() const {
  mdnsQuestions q;
  q.types.assign(types.begin(), types.end());
  for (const auto& [type, members] : ptr)
    for (const auto& inst : members)
      if (!srv.count(lowerText(inst))) q.instances.push_back(inst);
  for (const auto& [inst, s] : srv)
    if (!addr.count(lowerText(s.target))) q.hosts.push_back(s.target);
  return q;
}

void mdnsCache::absorb(std::string_view packet, const IPv4& sender) {
  std::lock_guard<std::mutex> lock(mu_);
  facts_.absorb(packet, sender);
}

void mdnsCache::publish(Store& store) const {
  std::lock_guard<std::mutex> lock(mu_);
  facts_.publish(store);
}

mdnsQuestions mdnsCache::unanswered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return facts_.unanswered();
}
