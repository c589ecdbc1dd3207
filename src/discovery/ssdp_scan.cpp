// The SSDP listener of a scan: M-SEARCH on every local network, answers into
// the store, then the description fetches.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "discovery/listener.h"
#include "discovery/ssdp.h"
#include "net/httpclient.h"
#include "base/cancel.h"
#include "base/thread.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const discoveryGroup ssdpGroup = {{239, 255, 255, 250}, 1900, 4, 8192, false};
constexpr size_t maxDescription = 262144;
constexpr size_t fetchesAtOnce = 16;
constexpr milliseconds fetchTime(3000);  // one description
// All of them, after the listening window: whatever the answers name, the
// scan goes on this long at most (a fetch started at once still gets its
// whole time).
constexpr milliseconds fetchPhase(4000);

// Fetches one description unless the scan is stopped or `deadline` has come;
// the fetch itself ends by the deadline.
void fetchDescription(CancelContext& ctx, Store& store, const std::string& address, const std::string& url,
                      Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  if (ctx.cancelled() || left <= milliseconds(0)) return;  // would fail at once anyway; do not even connect
  HttpOptions opt;
  opt.timeout = std::min(fetchTime, left);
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
// Without a reader thread for every socket the scan is ended.
void searchAndListen(CancelContext& ctx, ssdpAnswers& answers, WireLog& wire) {
  discoverySockets sockets(ssdpGroup,
                           [&answers](std::string_view dg, const IPv4& sender) { answers.take(dg, sender); }, &wire);
  if (!sockets.started()) ctx.cancel();
  for (int delay : {0, 900}) {
    ctx.waitFor(std::chrono::milliseconds(delay));  // a cancellation only cuts the wait short
    sockets.send(ssdpSearchAll.data(), ssdpSearchAll.size());
    sockets.send(ssdpSearchRoot.data(), ssdpSearchRoot.size());
  }
  ctx.waitFor(std::chrono::milliseconds(2500));
  sockets.close();
}

// One description per answering address, at most fetchesAtOnce at a time on
// as many threads, all within fetchPhase from now; returns when every fetch
// has ended, false when a fetch thread could not be made.
bool fetchDescriptions(CancelContext& ctx, Store& store, const ssdpLocations& locations) {
  const Clock::time_point deadline = Clock::now() + fetchPhase;
  std::vector<std::pair<std::string, std::string>> wanted;  // address, description URL
  for (const auto& [address, url] : chooseDescriptions(locations))
    if (descriptionFetchable(url, address)) wanted.emplace_back(address, url);
  return runJobs(ctx, wanted.size(), fetchesAtOnce, [&](size_t i) {
    fetchDescription(ctx, store, wanted[i].first, wanted[i].second, deadline);
  });
}

}  // namespace

void ssdpScan(CancelContext& ctx, Store& store) {
  ssdpAnswers answers(store);
  searchAndListen(ctx, answers, store.wire());
  if (!fetchDescriptions(ctx, store, answers.locations())) ctx.cancel();  // ends the scan with what it has
}
