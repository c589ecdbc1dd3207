#pragma once
// Device records and the store that merges everything learnt per IPv4 address.
//
// Producers call Store::Update(address, change, proof); the change runs on
// the record under the store's lock and must take no other lock, keep no
// reference to the record, and not call back into the store. Readers take
// copies with List(), in address order. version() tells readers whether
// anything may have changed since an earlier List.
//
// Everything is bounded, so that floods of answers cannot grow memory or the
// state document without end: a record holds at most the counts below (the
// first entries win; entries it already has are still refreshed), and the
// store holds at most Store::maxDevices records.
//
// Presence: each record knows when it was first seen in this run and, once
// two finished scans in a row that could have seen it did not
// (devices/presence.h), since when it is gone; an Update makes a gone device
// present again. Judge applies a finished scan's verdict.
//
// Beside the records the store holds the wire's own facts of the scans
// (devices/wire.h): the producers that write records reach them here.
//
// What a flood cannot do is keep a real device off the list. A datagram's
// source address can be forged, so a record made only from datagrams proves
// nothing; a record proves its device once a fact came from the device's own
// address (Proof::ownAddress: a complete neighbour entry, a TCP answer, a
// page or description fetched from that address). Proven records are never
// removed. At the bound a new address takes the room of the unproven record
// seen least recently: a proven newcomer always, an unproven one only when
// that record has not been seen for Store::unprovenFreshFor (so that a flood
// cannot churn away what the latest scan heard). With every record proven,
// new addresses are refused.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "base/ipv4.h"
#include "devices/wire.h"
#include "net/json.h"
#include "platform/timetext.h"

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
  // What one record can hold. A text longer than maxTextBytes (a name, maker,
  // model, service type or name, link label or URL) is refused outright.
  static constexpr size_t maxLinks = 32;      // a device has a few web pages; dozens only come from floods
  static constexpr size_t maxServices = 64;   // a busy computer announces some 30 services
  static constexpr size_t maxKinds = 16;      // twice the vocabulary of kind words
  static constexpr size_t maxVia = 16;        // four discovery labels exist
  static constexpr size_t maxPorts = 32;      // the sweep knocks on eight ports
  static constexpr size_t maxTextBytes = 1024;  // DNS names stop at 255 bytes, genuine URLs well below this
  static constexpr size_t maxTxtKeys = 64;      // a printer's DNS-SD TXT record has some 25 keys
  static constexpr size_t maxTxtBytes = 2048;   // keys and values; DNS-SD advises TXT records under 1300 bytes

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
  // Every hardware address that answered at this address while two devices
  // did (WireLog's conflicts), ascending; empty otherwise.
  std::vector<std::string> MACs;
  std::vector<std::string> Via;
  WallTime Seen{};
  WallTime FirstSeen{};  // the first Update of this record
  WallTime GoneSince{};  // zero while present
  int nameRank = 0;
  // Presence bookkeeping (devices/presence.h): finished scans in a row that
  // could have seen the device and did not, and when the first of them ended.
  int missed = 0;
  WallTime missingSince{};
  // Its neighbour entry came from a host answering address resolution for
  // many addresses (proxy ARP): no entry of that address shows the device
  // itself is there.
  bool behindProxy = false;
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

// `txt` itself when it is within the TXT bounds of a record, otherwise a new
// map of its first entries (in key order) that fit; entries that do not fit
// are left out. Null stays null.
std::shared_ptr<const TxtMap> boundedTxt(const std::shared_ptr<const TxtMap>& txt);

// Whether an Update's fact came from the device's own address.
enum class Proof {
  none,        // a datagram (multicast or unicast UDP): its source can be forged
  ownAddress,  // a complete neighbour entry, a TCP answer, a fetch from the address
};

class Store {
 public:
  using Change = std::function<void(Device&)>;
  using Clock = std::chrono::steady_clock;

  // Records the store holds: eight times the largest subnet a sweep covers,
  // yet a state document of a few megabytes.
  static constexpr size_t maxDevices = 8192;
  // How long an unproven record stays safe from unproven newcomers at the
  // bound: longer than a scan's listening phase, so one flood cannot evict
  // what the same scan heard; short against a technician's session, so a
  // device heard later replaces a flood's stale records.
  static constexpr Clock::duration unprovenFreshFor = std::chrono::seconds(60);

  Store();
  // A store reading time from `now` (tests move it on).
  explicit Store(std::function<Clock::time_point()> now);

  // Ignored (the change does not run) for addresses without an IPv4 form,
  // loopback (127.0.0.0/8) and 0.0.0.0, and for a new address at the bound
  // that finds no unproven record to replace (see the file comment). With
  // Proof::ownAddress the record is proven from then on.
  // `bytes` is an address as 4 bytes or in the 16-byte IPv4-mapped form.
  void Update(std::span<const uint8_t> bytes, const Change& change, Proof proof = Proof::none);
  void Update(const IPv4& address, const Change& change, Proof proof = Proof::none);
  // Dotted-decimal or IPv4-mapped IPv6 text; anything else is ignored.
  void Update(std::string_view address, const Change& change, Proof proof = Proof::none);

  // Copies of all records in address order (ipLess), each unnamed copy named
  // by its Host. Only the copying happens under the lock.
  std::vector<Device> List() const;
  // The same, and the version the copies show.
  std::vector<Device> List(uint64_t& version) const;

  // Moves on with every Update that reaches a record, whether or not its
  // change alters anything (Seen moves each time), with every eviction and
  // with every Judge that changes a record; ignored Updates leave it. An
  // unchanged version thus means an unchanged List.
  uint64_t version() const;

  // Runs `change` on the record of a known address without a sighting: Seen
  // and presence stay, the version moves. Unknown addresses are ignored.
  void Note(std::string_view address, const Change& change);

  // The addresses of all records (or of those `which` picks, under the
  // store's lock), ascending.
  std::vector<IPv4> Addresses(const std::function<bool(const Device&)>& which = {}) const;

  // A finished scan's verdict on presence (applyPresence): every record for
  // which `judged` says the scan could have seen it counts as seen when an
  // Update reached it after the store was at version `since` (read when the
  // scan began), as missed otherwise. `judged` runs under the store's lock and
  // must not call back into the store.
  void Judge(uint64_t since, const std::function<bool(const Device&)>& judged, WallTime scanEnd);

  // The wire's facts, with their own lock (taken without the store's).
  WireLog& wire() { return wire_; }
  const WireLog& wire() const { return wire_; }

 private:
  struct Record {
    Device dev;
    bool proven = false;
    Clock::time_point heard{};             // when Update last reached it
    uint64_t mark = 0;                     // the version its last Update made
    std::list<uint32_t>::iterator recent;  // its place in `unproven` while unproven
  };
  using Records = std::map<uint32_t, Record>;

  // The record of `key`, made if there is room or an unproven record gives
  // way; end() when the address is refused. mu held.
  Records::iterator findOrMake(uint32_t key, const IPv4& address, bool proven, Clock::time_point now);

  std::function<Clock::time_point()> now_;
  mutable std::mutex mu;
  // Keyed by the address as a number (first byte highest), so the map's
  // order is the address order. Guarded by mu, as is every record.
  Records devs;
  // Keys of the unproven records, the one heard least recently first.
  // Guarded by mu.
  std::list<uint32_t> unproven;
  uint64_t ver = 0;  // guarded by mu
  WireLog wire_;     // guarded by its own lock
};

Json toJSON(const Service& s);
Json toJSON(const Link& l);
// A device's record. Its "vendor", after "mac", is the registered owner of
// the hardware address (vendorOf), worked out as the record is written and
// left out when there is none; it never stands in for Maker.
Json toJSON(const Device& d);
Json devicesJSON(const std::vector<Device>& devices);

// Appends the JSON array of the devices to `out`, the very bytes
// encodeJSON(devicesJSON(devices)) gives, without building a tree.
void appendDevicesJSON(std::string& out, const std::vector<Device>& devices);
