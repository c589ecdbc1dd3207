#pragma once
// SSDP discovery with UPnP device descriptions.
//
// ssdpScan multicasts two M-SEARCH requests at 0 and 0.9 s on every local
// network, records each answer as a device at once, and after its window
// (about 3.4 s) fetches one description per answering address, at most 16 at
// a time on as many threads, to add name, maker, model, kind and web link.
// The fetches end within 4 s of the window's end however many addresses
// answered (a forged flood names thousands that never answer), and at once
// when the scan is cancelled. When a thread it needs cannot be made, it
// cancels the scan, which then ends with what was found.
//
// Thread rule: ssdpScan runs on its caller's thread and joins every thread it
// starts; ssdpAnswers::take may run on every reader thread at once; the other
// functions keep no state and may run on any thread.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "devices/store.h"
#include "discovery/quota.h"

class CancelContext;

extern const std::string ssdpSearchAll;   // request 1, "ST: ssdp:all"
extern const std::string ssdpSearchRoot;  // request 2, "ST: upnp:rootdevice"

// Header fields of one SSDP answer: lower-case name -> first value.
using ssdpHeaders = std::map<std::string, std::string>;

// Parses a datagram as an HTTP/1.x response head; nothing when it is not one.
std::optional<ssdpHeaders> parseSSDPAnswer(std::string_view datagram);
// The change that one answer makes to its sender's record.
void applySSDPAnswer(Device& d, const ssdpHeaders& h);

// The parts of a UPnP device description that are used.
struct upnpDesc {
  std::string deviceType, friendlyName, manufacturer, modelName, modelNumber, presentationURL, URLBase;
};
// Decodes a description (elements matched by local name); nothing when the
// text is not well-formed XML.
std::optional<upnpDesc> decodeUpnpDesc(std::string_view xml);
// The change that a description fetched from `descURL` makes.
void applyUpnpDesc(Device& d, const upnpDesc& desc, const std::string& descURL);

// Location URL -> address of the last device that named it.
using ssdpLocations = std::map<std::string, IPv4>;

// The answers of one scan: each goes into the store at once and its Location
// into the location map. New (sender, ST) pairs and new locations are capped
// per sender and altogether, so a flood can neither grow this state without
// bound nor crowd out later genuine devices; known ones still refresh. Safe
// to call from every reader task.
class ssdpAnswers {
 public:
  static constexpr size_t kindsPerSender = 256;  // a UPnP device answers ssdp:all with a few dozen STs
  static constexpr size_t maxKinds = 4096;
  static constexpr size_t locationsPerSender = 256;
  static constexpr size_t maxLocations = 4096;

  explicit ssdpAnswers(Store& store) : store_(store) {}
  // Handles one datagram from `sender`.
  void take(std::string_view datagram, const IPv4& sender);
  // The location map; called once the readers have ended.
  ssdpLocations locations() const;

 private:
  Store& store_;
  mutable std::mutex mu_;  // guards the members below
  distinctKeys<std::pair<IPv4, std::string>> kinds_{kindsPerSender, maxKinds};
  senderQuota locationsBy_{locationsPerSender};
  ssdpLocations locations_;
};

// Address (dotted) -> the one description URL to fetch; "rootDesc" preferred.
std::map<std::string, std::string> chooseDescriptions(const ssdpLocations& locations);
// Whether a description URL may be fetched for the device at `address`: http
// or https, and its host is that very IPv4 address.
bool descriptionFetchable(const std::string& url, const std::string& address);

void ssdpScan(CancelContext& ctx, Store& store);
