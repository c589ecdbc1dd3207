#pragma once
// SSDP discovery with UPnP device descriptions.
//
// ssdpScan multicasts two M-SEARCH requests at 0 and 0.9 s on every local
// network, records each answer as a device at once, and after its window
// (about 3.4 s) fetches one description per answering address, at most 16 at
// a time, to add name, maker, model, kind and web link. It returns when every
// fetch has ended.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "devices/store.h"

class CancelContext;

extern const std::string ssdpSearchAll;   // request 1, "ST: ssdp:all"
extern const std::string ssdpSearchRoot;  // request 2, "ST: upnp:rootdevice"

// Header fields of one SSDP answer: lower-case name -> first value.
using ssdpHeaders = std::map<std::string, std::string>;

// Parses a datagram as an HTTP/1.x response head; false when it is not one.
bool parseSSDPAnswer(std::string_view datagram, ssdpHeaders& out);
// The change that one answer makes to its sender's record.
void applySSDPAnswer(Device& d, const ssdpHeaders& h);

// The parts of a UPnP device description that are used.
struct upnpDesc {
  std::string deviceType, friendlyName, manufacturer, modelName, modelNumber, presentationURL, URLBase;
};
// Decodes a description (elements matched by local name); false when the
// text is not well-formed XML.
bool decodeUpnpDesc(std::string_view xml, upnpDesc& out);
// The change that a description fetched from `descURL` makes.
void applyUpnpDesc(Device& d, const upnpDesc& desc, const std::string& descURL);

// Location URL -> address of the last device that named it.
using ssdpLocations = std::map<std::string, std::array<uint8_t, 4>>;
// Address (dotted) -> the one description URL to fetch; "rootDesc" preferred.
std::map<std::string, std::string> chooseDescriptions(const ssdpLocations& locations);
// Whether a description URL may be fetched for the device at `address`: http
// or https, and its host is that very IPv4 address.
bool descriptionFetchable(const std::string& url, const std::string& address);

void ssdpScan(CancelContext& ctx, Store& store);
