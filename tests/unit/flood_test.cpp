// A LAN host floods WS-Discovery replies and SSDP answers from forged source
// addresses until the store is full; a genuine camera that shows up later
// must still be listed once it proves itself from its own address, and the
// next flood must not take it away again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "base/cancel.h"
#include "devices/store.h"
#include "discovery/ssdp.h"
#include "discovery/wsd.h"
#include "sweep/arp.h"
#include "sweep/sweep.h"

namespace {

const char* const camera = "198.18.1.30";

// The n-th forged address of a flood (10.64.0.0 onwards, never the camera's).
IPv4 forged(int n) { return {10, uint8_t(64 + (n >> 16)), uint8_t(n >> 8), uint8_t(n)}; }

std::string probeMatch(const std::string& scopes, const std::string& address) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Body><d:ProbeMatches><d:ProbeMatch>"
         "<d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>" + scopes + "</d:Scopes><d:XAddrs>http://" +
         address + "/onvif/device_service</d:XAddrs></d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>";
}

// One scan's worth of flood through the real listeners' parsers, each reply
// from a forged sender of its own (so no per-sender quota bites), starting at
// forged address `from`; returns the next unused one.
int flood(Store& store, int from) {
  wsdReplies replies(store);
  ssdpAnswers answers(store);
  int n = from;
  for (size_t i = 0; i < wsdReplies::maxKinds; ++i, ++n)
    replies.take(probeMatch("onvif://www.onvif.org/name/Fake", ipText(forged(n))), forged(n));
  for (size_t i = 0; i < ssdpAnswers::maxKinds; ++i, ++n)
    answers.take("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://" + ipText(forged(n)) + "/d.xml\r\n\r\n",
                 forged(n));
  return n;
}

// The camera's own ProbeMatch, from its own address.
void cameraReplies(Store& store) {
  wsdReplies replies(store);
  replies.take(probeMatch("onvif://www.onvif.org/name/Front%20Door%20Cam", camera), *parseIPv4(camera));
}

// A sweep over the camera alone whose knocks get `outcome` on every port.
void sweepCamera(Store& store, KnockOutcome outcome) {
  SweepDeps deps;
  deps.start = [outcome](const IPv4&, int) -> KnockStart { return outcome; };
  deps.probe = [](CancelContext&, Store&, const IPv4&, int) {};
  CancelContext ctx;
  runSweep(ctx, store, [](int, int) {}, {*parseIPv4(camera)}, deps);
}

const Device* find(const std::vector<Device>& list, const std::string& ip) {
  auto it = std::find_if(list.begin(), list.end(), [&ip](const Device& d) { return d.IP == ip; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

TEST(SpoofedFlood, AGenuineDeviceThatProvesItselfIsListedAndStays) {
  struct Case {
    const char* proof;
    std::function<void(Store&)> prove;
  } cases[] = {
      {"complete neighbour entry", [](Store& s) { mergeARP(s, {{camera, "02:00:c6:12:01:1e"}}); }},
      {"refused knock", [](Store& s) { sweepCamera(s, KnockOutcome::refused); }},
      {"accepted knock", [](Store& s) { sweepCamera(s, KnockOutcome::accepted); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proof);
    Store store;
    int next = flood(store, 0);  // two scans' worth: 8,192 forged addresses
    ASSERT_EQ(store.List().size(), Store::maxDevices);

    cameraReplies(store);  // a reply alone proves nothing: the flood is as fresh
    c.prove(store);
    cameraReplies(store);  // the next scan names it
    auto list = store.List();
    ASSERT_EQ(list.size(), Store::maxDevices);
    const Device* cam = find(list, camera);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->Name, "Front Door Cam");
    EXPECT_EQ(std::count(cam->Kinds.begin(), cam->Kinds.end(), "Camera"), 1);
    EXPECT_EQ(find(list, ipText(forged(0))), nullptr);  // the flood's first record made room

    flood(store, next);  // another scan's flood
    EXPECT_NE(find(store.List(), camera), nullptr);
  }
}
