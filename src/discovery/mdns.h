#pragma once
// Multicast DNS service discovery.
//
// mdnsScan asks on every local network, in five bursts over about five
// seconds, for the service types of interest, then for the instances and
// hosts still missing; every packet heard goes into one mdnsCache, which
// publish() turns into device records after each burst. It returns about
// 5.8 s after it starts, or about 0.6 s after the scan is cancelled.
//
// Thread rule: mdnsScan runs on its caller's thread and joins the reader
// threads it starts; mdnsFacts is not synchronised (see mdnsCache); the free
// functions keep no state. Lock order: the cache's lock before the store's.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devices/store.h"
#include "discovery/dnswire.h"
#include "discovery/quota.h"

class CancelContext;

// The service types that every scan browses (without ".local.").
extern const std::vector<std::string> mdnsServiceTypes;

// The names a scan still has to ask about, each list in the facts' order.
struct mdnsQuestions {
  std::vector<std::string> types;      // every known type name (PTR questions)
  std::vector<std::string> instances;  // instances without SRV data, as received
  std::vector<std::string> hosts;      // SRV targets without an address, as received
};

// What multicast DNS answers have said: a plain value with no lock of its own
// (mdnsCache guards the one a scan fills; tests fill their own). Keys marked
// "(lower)" are lower-cased with lowerText.
struct mdnsFacts {
  struct srvEntry {
    uint16_t priority = 0, weight = 0, port = 0;
    std::string target;  // as received
  };

  // Caps that keep a flood of answers from growing the facts without bound:
  // beyond them new names are dropped, known ones are still refreshed. Each
  // sender may bring in only so many new names, so one noisy host cannot use
  // up the room that later genuine devices need.
  static constexpr size_t maxNames = 4096;  // per map, and instances in `ptr` altogether
  static constexpr size_t maxNamesPerSender = 1024;  // about 200 instances of a few names each

  // Made with the service-type table in `types`.
  mdnsFacts();

  // Takes one received packet (answers, authority and additional records); an
  // unreadable question drops it whole, an unreadable record ends it there.
  void absorb(std::string_view packet, const IPv4& sender);
  // Writes every instance that has an address into the store, in hearing order.
  void publish(Store& store) const;
  // What is still unanswered; see mdnsQuestions.
  mdnsQuestions unanswered() const;

  std::set<std::string> types;                               // type names (lower)
  std::map<std::string, std::set<std::string>> ptr;          // type -> instance names as received
  std::map<std::string, srvEntry> srv;                       // instance (lower) -> SRV data
  std::map<std::string, std::shared_ptr<const TxtMap>> txt;  // instance (lower) -> TXT map
  std::map<std::string, IPv4> addr;                          // host (lower) -> A address
  std::map<std::string, IPv4> from;                          // instance (lower) -> sender
  size_t instances = 0;                                      // members of all sets of `ptr`
  // Instance name as received -> order in which it was first heard; publish
  // applies instances in this order, so the first ones win a record's room.
  std::map<std::string, size_t> heard;
  senderQuota namesBy{maxNamesPerSender};                    // new names per sender

 private:
  // Takes one record of `packet`; false when its data cannot be read.
  // Section: 0 answers, 1 authority, 2 additional.
  bool record(const dns::Reader& packet, int section, const IPv4& sender, const dns::RecordHeader& rr);
  // Takes one PTR record: a service type from the enumeration, or an instance of a type.
  void notePTR(const std::string& key, const std::string& target, const IPv4& sender);
};

// The facts of one scan, shared by its reader threads and the scan's own
// thread. Every member function may be called from any thread; each takes
// the lock for its whole run. Lock order: the cache's lock before the store's.
class mdnsCache {
 public:
  void absorb(std::string_view packet, const IPv4& sender);
  void publish(Store& store) const;
  mdnsQuestions unanswered() const;

 private:
  mutable std::mutex mu_;
  mdnsFacts facts_;  // guarded by mu_
};

// One query packet: the names (text form) as questions of one type, class IN
// with the unicast-response bit. Names that cannot be encoded are left out.
std::vector<uint8_t> mdnsQuery(const std::vector<std::string>& names, uint16_t qtype);

// The display label of a service instance. Both names are as sent, their
// labels' bytes joined by "." (dns::wireText of the cached names), so a label
// that holds a backslash and "032" gives a space there; `typeName` is a
// lower-case type name ending with ".local.".
std::string instanceLabel(const std::string& instanceName, const std::string& typeName);
// The device kind of a service type such as "_ipp._tcp", or "".
std::string mdnsKind(const std::string& serviceType);

void mdnsScan(CancelContext& ctx, Store& store);
