// The SSDP listener of a scan: M-SEARCH on every local network, answers into
// the store, then the description fetches.
#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>

#include "discovery/listener.h"
#include "discovery/ssdp.h"
#include "net/httpclient.h"
#include "base/cancel.h"

namespace {

const discoveryGroup ssdpGroup = {{239, 255, 255, 250}, 1900, 4, 8192, false};
constexpr size_t maxDescription = 262144;

void fetchDescription(CancelContext& ctx, Store& store, const std::string& address, const std::string& url) {
  if (ctx.cancelled()) return;  // would fail at once anyway; do not even connect
  HttpOptions opt;
  opt.timeout = std::chrono::milliseconds(3000);
  opt.cancel = &ctx;
  opt.maxBody = maxDescription;
  HttpResult res = httpGet(url, opt);
  if (!res.ok || ctx.cancelled()) return;
  const std::optional<upnpDesc> desc = decodeUpnpDesc(res.body);
  if (!desc) return;
  // Fetched from the answering address itself (descriptionFetchable).
  store.Update(address, [&desc, &url](Device& d) { applyUpnpDesc(d, *desc, url); }, Proof::ownAddress);
}

}  // namespace

void ssdpAnswers::take(std::string_view dg, const IPv4& sender) {
  const std::optional<ssdpHeaders> parsed = parseSSDPAnswer(dg);
  if (!parsed) return;
  const ssdpHeaders& h = *parsed;
  auto field = [&h](const char* name) {
    auto it = h.find(name);
    return it == h.end() ? std::string() : it->second;
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!kinds_.admit(sender, {sender, field("st")})) return;
  }
  store_.Update(sender, [&h](Device& d) { applySSDPAnswer(d, h); });
  const std::string location = field("location");
  if (location.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = locations_.find(location);
  if (it != locations_.end())
    it->second = sender;
  else if (locations_.size() < maxLocations && locationsBy_.take(sender))
    locations_.emplace(location, sender);
}

ssdpLocations ssdpAnswers::locations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return locations_;
}

namespace {

// The listening window: two M-SEARCH rounds, each answer taken as it comes.
void searchAndListen(CancelContext& ctx, ssdpAnswers& answers) {
  discoverySockets sockets(ssdpGroup,
                           [&answers](std::string_view dg, const IPv4& sender) { answers.take(dg, sender); });
  for (int delay : {0, 900}) {
    ctx.waitFor(std::chrono::milliseconds(delay));  // a cancellation only cuts the wait short
    sockets.send(ssdpSearchAll.data(), ssdpSearchAll.size());
    sockets.send(ssdpSearchRoot.data(), ssdpSearchRoot.size());
  }
  ctx.waitFor(std::chrono::milliseconds(2500));
  sockets.close();
}

// One description per answering address, at most 16 fetches at a time; returns
// when every fetch has ended.
void fetchDescriptions(CancelContext& ctx, Store& store, const ssdpLocations& locations) {
  std::counting_semaphore<16> slots(16);
  std::vector<std::jthread> fetches;  // declared after slots: joined before it goes
  for (const auto& [address, url] : chooseDescriptions(locations)) {
    if (!descriptionFetchable(url, address)) continue;
    slots.acquire();
    fetches.emplace_back([&ctx, &store, &slots, address = address, url = url] {
      fetchDescription(ctx, store, address, url);
      slots.release();
    });
  }
  fetches.clear();  // joins every fetch
}

}  // namespace

void ssdpScan(CancelContext& ctx, Store& store) {
  ssdpAnswers answers(store);
  searchAndListen(ctx, answers);
  fetchDescriptions(ctx, store, answers.locations());
}
