// The WS-Discovery listener of a scan: Probe messages on every local network,
// replies into the store.
#include <chrono>

#include "devices/localnet.h"
#include "discovery/wsd.h"
#include "net/udp.h"
#include "base/uuid.h"
#include "base/cancel.h"

namespace {

const IPv4 wsdGroup = {239, 255, 255, 250};
constexpr uint16_t wsdPort = 3702;

}  // namespace

void wsdScan(CancelContext& ctx, Store& store) {
  const std::vector<std::string> probes = wsdProbes({uuid4(), uuid4(), uuid4()});
  wsdReplies replies(store);
  auto onReply = [&replies](std::string_view dg, const IPv4& sender) { replies.take(dg, sender); };

  UdpReaders readers;
  std::vector<int> sockets;
  for (const auto& net : localNets()) {
    int fd = udpOpen(net.IP, 0);
    if (fd < 0) continue;
    udpMulticastIf(fd, net.IP, net.Iface ? net.Iface->index : 0);
    udpMulticastTTL(fd, 4);
    readers.add(fd, 65536, onReply);
    sockets.push_back(fd);
  }
  for (int delay : {0, 800, 1600}) {
    ctx.waitFor(std::chrono::milliseconds(delay));  // a cancellation only cuts the wait short
    for (const auto& p : probes)
      for (int fd : sockets) udpSendTo(fd, p.data(), p.size(), wsdGroup, wsdPort);
  }
  ctx.waitFor(std::chrono::milliseconds(2000));
  readers.closeAll();
}
