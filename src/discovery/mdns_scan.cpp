// The mDNS listener of a scan: sockets per local network, the five bursts of
// questions and the final publish.
#include <chrono>
#include <thread>
#include <unistd.h>

#include "devices/localnet.h"
#include "discovery/mdns.h"
#include "net/udp.h"
#include "base/cancel.h"
#include "base/text.h"

namespace {

const IPv4 mdnsGroup = {224, 0, 0, 251};
constexpr uint16_t mdnsPort = 5353;

void sendAll(const std::vector<int>& sockets, const std::vector<uint8_t>& packet) {
  if (packet.size() <= 12) return;  // a header without questions
  for (int fd : sockets) udpSendTo(fd, packet.data(), packet.size(), mdnsGroup, mdnsPort);
}

void sendInGroups(const std::vector<int>& sockets, const std::vector<std::string>& names, size_t per,
                  uint16_t qtype) {
  for (size_t i = 0; i < names.size(); i += per) {
    std::vector<std::string> group(names.begin() + i, names.begin() + std::min(names.size(), i + per));
    sendAll(sockets, mdnsQuery(group, qtype));
  }
}

struct burstLists {
  std::vector<std::string> types, instances, hosts;
};

burstLists buildLists(mdnsCache& cache, std::set<std::string>& asked) {
  burstLists b;
  std::lock_guard<std::mutex> lock(cache.mu);
  for (const auto& t : cache.types)
    if (asked.insert("ptr:" + t).second) b.types.push_back(t);
  for (const auto& [type, set] : cache.ptr) {
    for (const auto& inst : set) {
      std::string li = lowerText(inst);
      if (cache.srv.count(li)) continue;
      if (asked.insert("srv:" + li).second) b.instances.push_back(inst);
    }
  }
  for (const auto& [inst, s] : cache.srv) {
    std::string lt = lowerText(s.target);
    if (cache.addr.count(lt)) continue;
    if (asked.insert("a:" + lt).second) b.hosts.push_back(s.target);
  }
  return b;
}

}  // namespace

void mdnsScan(CancelContext& ctx, Store& store) {
  mdnsCache cache;
  std::set<std::string> asked;
  std::vector<int> querySockets;
  UdpReaders readers;
  auto absorb = [&cache](std::string_view datagram, const IPv4& sender) { cache.absorb(datagram, sender); };

  for (const auto& net : localNets()) {
    unsigned index = net.Iface ? net.Iface->index : 0;
    int q = udpOpen(net.IP, 0);
    if (q < 0) continue;
    udpMulticastIf(q, net.IP, index);
    udpMulticastTTL(q, 255);
    readers.add(q, 9000, absorb);
    querySockets.push_back(q);

    int l = udpOpen({0, 0, 0, 0}, mdnsPort, true);
    if (l < 0) continue;
    udpMulticastIf(l, net.IP, index);
    udpMulticastLoop(l, false);
    if (!udpJoinGroup(l, mdnsGroup, net.IP, index)) {
      close(l);
      continue;
    }
    readers.add(l, 9000, absorb);
  }

  const int delays[5] = {0, 700, 1500, 1500, 1500};
  for (int delay : delays) {
    if (ctx.waitFor(std::chrono::milliseconds(delay))) break;
    burstLists b = buildLists(cache, asked);
    sendAll(querySockets, mdnsQuery({"_services._dns-sd._udp.local."}, dns::typePTR));
    sendInGroups(querySockets, b.types, 12, dns::typePTR);
    for (size_t i = 0; i < b.instances.size(); i += 8) {
      std::vector<std::string> group(b.instances.begin() + i,
                                     b.instances.begin() + std::min(b.instances.size(), i + 8));
      sendAll(querySockets, mdnsQuery(group, dns::typeSRV));
      sendAll(querySockets, mdnsQuery(group, dns::typeTXT));
    }
    sendInGroups(querySockets, b.hosts, 12, dns::typeA);
    cache.publish(store);
  }

  // Late answers still count; this wait is not cut short.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  readers.closeAll();
  cache.publish(store);
}
