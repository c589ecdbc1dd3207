// The mDNS listener of a scan: sockets per local network, the five bursts of
// questions and the final publish.
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <set>
#include <thread>

#include "discovery/listener.h"
#include "discovery/mdns.h"
#include "base/cancel.h"
#include "platform/lowercase.h"

namespace {

const discoveryGroup mdnsGroup = {{224, 0, 0, 251}, 5353, 255, 9000, true};

void sendQuery(const discoverySockets& sockets, const std::vector<uint8_t>& packet) {
  if (packet.size() <= 12) return;  // a header without questions
  sockets.send(packet.data(), packet.size());
}

// Asks about `names`, `per` names to a packet, once for each of `qtypes`.
void askInGroups(const discoverySockets& sockets, const std::vector<std::string>& names, size_t per,
                 std::initializer_list<uint16_t> qtypes) {
  for (size_t i = 0; i < names.size(); i += per) {
    std::vector<std::string> group(names.begin() + i, names.begin() + std::min(names.size(), i + per));
    for (uint16_t qtype : qtypes) sendQuery(sockets, mdnsQuery(group, qtype));
  }
}

// The unanswered names not asked about before, now marked as asked. `asked`
// holds "ptr:" type, "srv:" lower-case instance and "a:" lower-case host keys.
mdnsQuestions notYetAsked(const mdnsQuestions& open, std::set<std::string>& asked) {
  mdnsQuestions q;
  for (const auto& t : open.types)
    if (asked.insert("ptr:" + t).second) q.types.push_back(t);
  for (const auto& inst : open.instances)
    if (asked.insert("srv:" + lowerText(inst)).second) q.instances.push_back(inst);
  for (const auto& host : open.hosts)
    if (asked.insert("a:" + lowerText(host)).second) q.hosts.push_back(host);
  return q;
}

// One burst: the enumeration question, then the new names by kind.
void askBurst(const discoverySockets& sockets, const mdnsQuestions& q) {
  sendQuery(sockets, mdnsQuery({"_services._dns-sd._udp.local."}, dns::typePTR));
  askInGroups(sockets, q.types, 12, {dns::typePTR});
  askInGroups(sockets, q.instances, 8, {dns::typeSRV, dns::typeTXT});
  askInGroups(sockets, q.hosts, 12, {dns::typeA});
}

}  // namespace

void mdnsScan(CancelContext& ctx, Store& store) {
  mdnsCache cache;
  std::set<std::string> asked;
  discoverySockets sockets(mdnsGroup,
                           [&cache](std::string_view datagram, const IPv4& sender) { cache.absorb(datagram, sender); },
                           &store.wire());
  if (!sockets.started()) ctx.cancel();  // no threads to spare: the scan ends
  const int delays[5] = {0, 700, 1500, 1500, 1500};
  for (int delay : delays) {
    if (ctx.waitFor(std::chrono::milliseconds(delay))) break;
    askBurst(sockets, notYetAsked(cache.unanswered(), asked));
    cache.publish(store);
  }
  // Late answers still count; this wait is not cut short.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  sockets.close();
  cache.publish(store);
}
