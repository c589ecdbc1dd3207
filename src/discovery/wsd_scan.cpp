// The WS-Discovery listener of a scan: Probe messages on every local network,
// replies into the store.
#include <chrono>

#include "discovery/listener.h"
#include "discovery/wsd.h"
#include "base/cancel.h"
#include "base/uuid.h"

namespace {

const discoveryGroup wsdGroup = {{239, 255, 255, 250}, 3702, 4, 65536, false};

}  // namespace

void wsdScan(CancelContext& ctx, Store& store) {
  const std::vector<std::string> probes = wsdProbes({uuid4(), uuid4(), uuid4()});
  wsdReplies replies(store);
  discoverySockets sockets(wsdGroup,
                           [&replies](std::string_view dg, const IPv4& sender) { replies.take(dg, sender); });
  for (int delay : {0, 800, 1600}) {
    ctx.waitFor(std::chrono::milliseconds(delay));  // a cancellation only cuts the wait short
    for (const auto& p : probes) sockets.send(p.data(), p.size());
  }
  ctx.waitFor(std::chrono::milliseconds(2000));
  sockets.close();
}
