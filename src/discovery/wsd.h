#pragma once
// WS-Discovery (the April 2005 version with SOAP 1.2, as ONVIF uses it).
//
// wsdScan multicasts three Probe messages at about 0, 0.8 and 2.4 s on every
// local network and turns each ProbeMatch reply into a device; it returns
// about 4.4 s after it starts, or soon after the scan is cancelled.
//
// Thread rule: wsdReplies may be called from every reader thread at once;
// the other functions keep no state and may run on any thread.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/store.h"
#include "discovery/quota.h"

class CancelContext;

// The three Probe messages: for network video transmitters, for ONVIF
// devices, and without a type filter; each carries "uuid:" and its id.
std::vector<std::string> wsdProbes(const std::array<std::string, 3>& messageIds);

// What one ProbeMatch reply says.
struct wsdReply {
  bool camera = false;
  std::string types;                 // text of the first Types element
  std::map<std::string, std::string> scopes;  // ONVIF scope key -> decoded value
  std::vector<std::string> xaddrs;
  IPv4 address{};  // the device's address
  std::string link;                  // web link, or empty
};
// Reads one reply from `sender`; nothing when it is no ProbeMatch.
std::optional<wsdReply> wsdRead(std::string_view reply, const IPv4& sender);
// The change that a reply makes to its device's record.
void applyWsdReply(Device& d, const wsdReply& r);

// The replies of one scan, each into the store at once. New (device, service)
// pairs are capped per sender and altogether, so a flood of replies can
// neither grow this state without bound nor crowd out later genuine devices;
// known pairs still refresh. Most devices give one pair, so a sender's quota
// is about how many devices it may speak for in one scan. Safe to call from
// every reader task.
class wsdReplies {
 public:
  static constexpr size_t kindsPerSender = 512;  // one responder may speak for a hall of cameras
  static constexpr size_t maxKinds = 4096;

  explicit wsdReplies(Store& store) : store_(store) {}
  // Reads one reply from `sender` and updates the store.
  void take(std::string_view reply, const IPv4& sender);

 private:
  Store& store_;
  std::mutex mu_;  // guards kinds_
  distinctKeys<std::pair<IPv4, std::string>> kinds_{kindsPerSender, maxKinds};
};

// Every tag replaced by one space, white space removed at both ends.
std::string stripTags(const std::string& text);

void wsdScan(CancelContext& ctx, Store& store);
