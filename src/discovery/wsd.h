#pragma once
// WS-Discovery (the April 2005 version with SOAP 1.2, as ONVIF uses it).
//
// wsdScan multicasts four Probe messages at about 0, 0.8 and 2.4 s on every
// local network and turns each ProbeMatch reply into a device; it returns
// about 4.4 s after it starts, or soon after the scan is cancelled. A
// ProbeMatch without transport addresses (a Windows computer) is resolved by
// a multicast Resolve, and the device's metadata, fetched from the address
// the ResolveMatch gives, names it; both happen within the same window.
//
// Thread rule: wsdReplies::take may be called from every reader thread at
// once, its other members from the listener's thread at the same time; the
// other functions keep no state and may run on any thread.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/store.h"
#include "discovery/quota.h"
#include "discovery/wsd_metadata.h"

class CancelContext;

// The three Probe messages: for network video transmitters, for ONVIF
// devices, and without a type filter; each carries "uuid:" and its id.
std::vector<std::string> wsdProbes(const std::array<std::string, 3>& messageIds);
// The fourth Probe: the type filter exactly "wsdp:Device" (the devices
// profile namespace declared), no Scopes; the one Windows computers answer.
std::string wsdDeviceProbe(const std::string& messageId);

// What one ProbeMatch reply says.
struct wsdReply {
  bool camera = false;
  std::string types;                 // text of the first Types element
  std::map<std::string, std::string> scopes;  // ONVIF scope key -> decoded value
  std::vector<std::string> xaddrs;
  IPv4 address{};  // the device's address
  std::string link;                  // web link, or empty
  // The endpoint reference address of a reply without XAddrs, to be resolved.
  std::optional<std::string> endpoint;
};
// Reads one reply from `sender`; nothing when it is no ProbeMatch.
std::optional<wsdReply> wsdRead(std::string_view reply, const IPv4& sender);
// The change that a reply makes to its device's record.
void applyWsdReply(Device& d, const wsdReply& r);

// The replies of one scan, each into the store at once. New (device, service)
// pairs are capped per sender and altogether, so a flood of replies can
// neither grow this state without bound nor crowd out later genuine devices;
// known pairs still refresh. Most devices give one pair, so a sender's quota
// is about how many devices it may speak for in one scan.
//
// The endpoints of admitted ProbeMatches without XAddrs wait to be resolved
// (one Resolve per endpoint), likewise capped per sender and altogether. A
// ResolveMatch counts only from a sender that named its endpoint, and only an
// http XAddr on that sender's own address is fetched: at most one metadata
// fetch per device and scan.
class wsdReplies {
 public:
  static constexpr size_t kindsPerSender = 512;  // one responder may speak for a hall of cameras
  static constexpr size_t maxKinds = 4096;
  static constexpr size_t resolvesPerSender = 4;  // a computer has one endpoint, a host a few
  static constexpr size_t maxResolves = 64;       // a show network's computers, and then some

  explicit wsdReplies(Store& store) : store_(store) {}
  // Reads one reply (ProbeMatch or ResolveMatch) from `sender` and updates
  // the store; safe from every reader task.
  void take(std::string_view reply, const IPv4& sender);
  // The endpoints to resolve that were not handed out before.
  std::vector<std::string> takeResolves();
  // The metadata fetches that ResolveMatches made ready, not handed out before.
  std::vector<wsdFetch> takeFetches();

 private:
  void noteEndpoint(const std::string& endpoint, const IPv4& sender);  // mu_ held
  void takeResolveMatch(std::string_view reply, const IPv4& sender);

  Store& store_;
  std::mutex mu_;  // guards the members below
  distinctKeys<std::pair<IPv4, std::string>> kinds_{kindsPerSender, maxKinds};
  senderQuota resolvesBy_{resolvesPerSender};
  // (endpoint, sender) of each ProbeMatch to resolve: computers made from one
  // disk image may share an endpoint, and each answers the Resolve itself.
  std::set<std::pair<std::string, IPv4>> named_;
  std::set<std::string> resolving_;  // endpoints whose Resolve went out (or waits in toResolve_)
  std::vector<std::string> toResolve_;
  std::set<IPv4> fetched_;  // devices given their fetch
  std::vector<wsdFetch> toFetch_;
};

// Every tag replaced by one space, white space removed at both ends.
std::string stripTags(const std::string& text);

void wsdScan(CancelContext& ctx, Store& store);
