// The SSDP listener of a scan: M-SEARCH on every local network, answers into
// the store, then the description fetches.
#include <chrono>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

#include "devices/localnet.h"
#include "discovery/ssdp.h"
#include "net/httpclient.h"
#include "net/udp.h"
#include "scan/cancel.h"

namespace {

const IPv4 ssdpGroup = {239, 255, 255, 250};
constexpr uint16_t ssdpPort = 1900;
constexpr size_t maxDescription = 262144;
// A flood of answers may not grow the listener's state without bound.
constexpr size_t maxLocations = 4096;
constexpr size_t maxAnswerKinds = 4096;  // distinct (address, ST) pairs per scan

struct answerState {
  std::mutex mu;
  ssdpLocations locations;
  std::set<std::pair<IPv4, std::string>> seen;
};

void onAnswer(Store& store, answerState& st, std::string_view dg, const IPv4& sender) {
  ssdpHeaders h;
  if (!parseSSDPAnswer(dg, h)) return;
  std::string location = h.count("location") ? h["location"] : "";
  {
    std::lock_guard<std::mutex> lock(st.mu);
    auto key = std::make_pair(sender, h.count("st") ? h["st"] : "");
    if (!st.seen.count(key)) {
      if (st.seen.size() >= maxAnswerKinds) return;
      st.seen.insert(key);
    }
  }
  store.Update(sender, [&h](Device& d) { applySSDPAnswer(d, h); });
  if (location.empty()) return;
  std::lock_guard<std::mutex> lock(st.mu);
  auto it = st.locations.find(location);
  if (it != st.locations.end())
    it->second = sender;
  else if (st.locations.size() < maxLocations)
    st.locations.emplace(location, sender);
}

void fetchDescription(CancelContext& ctx, Store& store, const std::string& address, const std::string& url) {
  if (ctx.cancelled()) return;  // would fail at once anyway; do not even connect
  HttpOptions opt;
  opt.timeout = std::chrono::milliseconds(3000);
  opt.cancel = &ctx;
  opt.maxBody = maxDescription;
  HttpResult res = httpGet(url, opt);
  if (!res.ok || ctx.cancelled()) return;
  upnpDesc desc;
  if (!decodeUpnpDesc(res.body, desc)) return;
  store.Update(address, [&desc, &url](Device& d) { applyUpnpDesc(d, desc, url); });
}

}  // namespace

void ssdpScan(CancelContext& ctx, Store& store) {
  answerState st;
  std::vector<int> sockets;
  {
    UdpReaders readers;
    for (const auto& net : localNets()) {
      int fd = udpOpen(net.IP, 0);
      if (fd < 0) continue;
      udpMulticastIf(fd, net.IP, net.Iface ? net.Iface->index : 0);
      udpMulticastTTL(fd, 4);
      readers.add(fd, 8192, [&store, &st](std::string_view dg, const IPv4& sender) { onAnswer(store, st, dg, sender); });
      sockets.push_back(fd);
    }
    for (int delay : {0, 900}) {
      ctx.waitFor(std::chrono::milliseconds(delay));  // a cancellation only cuts the wait short
      for (int fd : sockets) {
        udpSendTo(fd, ssdpSearchAll.data(), ssdpSearchAll.size(), ssdpGroup, ssdpPort);
        udpSendTo(fd, ssdpSearchRoot.data(), ssdpSearchRoot.size(), ssdpGroup, ssdpPort);
      }
    }
    ctx.waitFor(std::chrono::milliseconds(2500));
    readers.closeAll();
  }

  std::counting_semaphore<16> slots(16);
  std::vector<std::jthread> fetches;
  for (const auto& [address, url] : chooseDescriptions(st.locations)) {
    if (!descriptionFetchable(url, address)) continue;
    slots.acquire();
    fetches.emplace_back([&ctx, &store, &slots, address = address, url = url] {
      fetchDescription(ctx, store, address, url);
      slots.release();
    });
  }
  fetches.clear();  // joins every fetch
}
