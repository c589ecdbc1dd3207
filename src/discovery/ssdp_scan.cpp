// The SSDP listener of a scan: M-SEARCH on every local network, answers into
// the store, then the description fetches.
#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>

#include "devices/localnet.h"
#include "discovery/ssdp.h"
#include "net/httpclient.h"
#include "net/udp.h"
#include "base/cancel.h"

namespace {

const IPv4 ssdpGroup = {239, 255, 255, 250};
constexpr uint16_t ssdpPort = 1900;
constexpr size_t maxDescription = 262144;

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

void ssdpAnswers::take(std::string_view dg, const IPv4& sender) {
  ssdpHeaders h;
  if (!parseSSDPAnswer(dg, h)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!kinds_.admit(sender, {sender, h.count("st") ? h["st"] : ""})) return;
  }
  store_.Update(sender, [&h](Device& d) { applySSDPAnswer(d, h); });
  std::string location = h.count("location") ? h["location"] : "";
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

void ssdpScan(CancelContext& ctx, Store& store) {
  ssdpAnswers answers(store);
  std::vector<int> sockets;
  {
    UdpReaders readers;
    for (const auto& net : localNets()) {
      int fd = udpOpen(net.IP, 0);
      if (fd < 0) continue;
      udpMulticastIf(fd, net.IP, net.Iface ? net.Iface->index : 0);
      udpMulticastTTL(fd, 4);
      readers.add(fd, 8192, [&answers](std::string_view dg, const IPv4& sender) { answers.take(dg, sender); });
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
  for (const auto& [address, url] : chooseDescriptions(answers.locations())) {
    if (!descriptionFetchable(url, address)) continue;
    slots.acquire();
    fetches.emplace_back([&ctx, &store, &slots, address = address, url = url] {
      fetchDescription(ctx, store, address, url);
      slots.release();
    });
  }
  fetches.clear();  // joins every fetch
}
