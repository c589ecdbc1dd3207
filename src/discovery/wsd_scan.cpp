// The WS-Discovery listener of a scan: Probe messages on every local network,
// replies into the store; Resolves and metadata fetches for the hosts that
// answer without transport addresses, within the same window.
#include <algorithm>
#include <chrono>
#include <semaphore>
#include <stop_token>
#include <thread>

#include "discovery/listener.h"
#include "discovery/wsd.h"
#include "net/httpclient.h"
#include "base/cancel.h"
#include "base/thread.h"
#include "platform/uuid.h"

namespace {

using std::chrono::milliseconds;

const discoveryGroup wsdGroup = {{239, 255, 255, 250}, 3702, 4, 65536, false};
constexpr size_t maxMetadata = 65536;  // a computer's metadata is a few kilobytes
constexpr std::ptrdiff_t fetchesAtOnce = 8;
constexpr milliseconds tick(50);  // how soon a wanted Resolve or fetch starts

// Fetches one device's metadata and names the device by it. `window` ends
// the fetch at the listening window's end or the scan's cancellation.
void fetchMetadata(CancelContext& window, Store& store, const wsdFetch& f) {
  if (window.cancelled()) return;
  HttpOptions opt;
  opt.timeout = milliseconds(3000);
  opt.cancel = &window;
  opt.maxBody = maxMetadata;
  opt.headers = {{"Content-Type", "application/soap+xml; charset=utf-8"}};
  const HttpResult res = httpPost(f.url, wsdGetMessage(uuid4(), f.endpoint), opt);
  // Only a whole 2xx answer counts: a redirect is not followed, and its body
  // (or an error page's) names nothing.
  if (!res.ok || res.truncated || res.status < 200 || res.status > 299) return;
  const std::optional<wsdMetadata> m = wsdReadMetadata(res.body);
  if (!m) return;
  // Fetched from the device's own address (wsdMetadataAddress).
  store.Update(f.address, [&m](Device& d) { applyWsdMetadata(d, *m); }, Proof::ownAddress);
}

// The metadata fetches of one scan, at most fetchesAtOnce at a time; the rest
// wait their turn. start() runs on the listener's thread only; the
// destructor joins every fetch (end them first by cancelling `window`).
class metadataFetches {
 public:
  metadataFetches(CancelContext& window, Store& store) : window_(window), store_(store) {}

  // Queues `more` and starts what free slots allow; false when a thread
  // for a fetch could not be made (the fetch stays queued).
  bool start(std::vector<wsdFetch> more) {
    waiting_.insert(waiting_.end(), more.begin(), more.end());
    while (!waiting_.empty() && slots_.try_acquire()) {
      auto t = startThread([this, f = waiting_.front()] {
        fetchMetadata(window_, store_, f);
        slots_.release();
      });
      if (!t) {
        slots_.release();
        return false;
      }
      running_.push_back(std::move(*t));
      waiting_.erase(waiting_.begin());
    }
    return true;
  }

 private:
  CancelContext& window_;
  Store& store_;
  std::counting_semaphore<fetchesAtOnce> slots_{fetchesAtOnce};
  std::vector<wsdFetch> waiting_;      // listener's thread only
  std::vector<std::jthread> running_;  // listener's thread only; declared last: joined first
};

// Waits `wait` or until the scan is cancelled; meanwhile sends the Resolves
// and starts the fetches that the replies ask for.
void listen(CancelContext& ctx, milliseconds wait, const discoverySockets& sockets, wsdReplies& replies,
            metadataFetches& fetches) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!ctx.cancelled()) {
    for (const auto& endpoint : replies.takeResolves()) {
      const std::string resolve = wsdResolveMessage(uuid4(), endpoint);
      sockets.send(resolve.data(), resolve.size());
    }
    if (!fetches.start(replies.takeFetches())) ctx.cancel();  // no threads to spare: the scan ends
    const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= milliseconds(0) || ctx.waitFor(std::min(tick, left))) return;
  }
}

}  // namespace

void wsdScan(CancelContext& ctx, Store& store) {
  std::vector<std::string> probes = wsdProbes({uuid4(), uuid4(), uuid4()});
  probes.push_back(wsdDeviceProbe(uuid4()));
  CancelContext window;  // cancelled when the window ends, or with the scan
  std::stop_callback endWithScan(ctx.token(), [&window] { window.cancel(); });
  wsdReplies replies(store);
  metadataFetches fetches(window, store);
  discoverySockets sockets(wsdGroup,
                           [&replies](std::string_view dg, const IPv4& sender) { replies.take(dg, sender); },
                           &store.wire());
  if (!sockets.started()) ctx.cancel();  // no threads to spare: the scan ends
  for (int delay : {0, 800, 1600}) {
    listen(ctx, milliseconds(delay), sockets, replies, fetches);  // a cancellation only cuts the wait short
    for (const auto& p : probes) sockets.send(p.data(), p.size());
  }
  listen(ctx, milliseconds(2000), sockets, replies, fetches);
  sockets.close();
  window.cancel();  // fetches still running end with the window; `fetches` joins them
}
