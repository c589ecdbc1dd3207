#pragma once
// Device records and the store that merges everything learnt per IPv4 address.
//
// Producers call Store::Update(address, change); the change runs on the record
// under the store's lock and must take no other lock, keep no reference to the
// record, and not call back into the store. Readers take copies with List(),
// sorted by ipLess. Records are never removed.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/json.h"
#include "net/timetext.h"

using TxtMap = std::map<std::string, std::string>;

struct Service {
  std::string Type;
  std::string Name;
  int Port = 0;
  // Shared between a record and its copies; a stored map is never changed in
  // place, a change replaces the whole pointer.
  std::shared_ptr<const TxtMap> TXT;
};

struct Link {
  std::string Label;
  std::string URL;
};

struct Device {
  std::string IP;
  std::string Name;
  std::string Host;
  std::vector<std::string> Kinds;
  std::string Maker;
  std::string Model;
  std::vector<Service> Services;
  std::vector<Link> Links;
  std::vector<int> Ports;
  std::string MAC;
  std::vector<std::string> Via;
  WallTime Seen{};
  int nameRank = 0;
  // Set by SetWebTitle: the web port whose page title is Name and the sweep
  // that found it; webTitlePort is 0 when another source gave the name.
  int webTitlePort = 0;
  unsigned webTitleSweep = 0;

  // Takes the name (trimmed, not empty) unless the device has one of a higher
  // rank; true when taken.
  bool SetName(const std::string& name, int rank);
  // A page title found on web port `port` by sweep `sweep`, offered at rank 1.
  // Within one sweep the title of the device's lowest web port stands, in
  // whatever order its probes end; a later sweep's title replaces it as any
  // rank-1 name does.
  void SetWebTitle(const std::string& title, int port, unsigned sweep);
  void AddKind(const std::string& kind);
  void AddVia(const std::string& source);
  void SetMaker(const std::string& maker);
  void SetModel(const std::string& model);
  void AddLink(const std::string& label, const std::string& address);
  void AddPort(int port);
  void AddService(const Service& service);
};

// An IPv4 address as 4 bytes, or the 16-byte IPv4-mapped form.
using IPBytes = std::vector<uint8_t>;

class Store {
 public:
  using Change = std::function<void(Device&)>;

  // Ignored (the change does not run) for addresses without an IPv4 form,
  // loopback (127.0.0.0/8) and 0.0.0.0.
  void Update(const IPBytes& address, const Change& change);
  void Update(const std::array<uint8_t, 4>& address, const Change& change);
  // Dotted-decimal or IPv4-mapped IPv6 text; anything else is ignored.
  void Update(const std::string& address, const Change& change);

  std::vector<Device> List() const;

 private:
  mutable std::mutex mu;
  std::map<std::string, Device> devs;
};

// Address order: numeric for IPv4 texts (IPv4-mapped IPv6 included), byte order otherwise.
bool ipLess(const std::string& a, const std::string& b);

// Parses dotted-decimal IPv4 or an IPv4-mapped IPv6 text into 4 bytes.
bool parseIPv4(const std::string& text, std::array<uint8_t, 4>& out);
std::string ipText(const std::array<uint8_t, 4>& a);

Json toJSON(const Service& s);
Json toJSON(const Link& l);
Json toJSON(const Device& d);
Json devicesJSON(const std::vector<Device>& devices);
