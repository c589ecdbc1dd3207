#pragma once
// The system's ARP table: address text -> hardware address in canonical form
// (six lower-case two-digit groups joined by ':'), without broadcast,
// all-zero and IPv4-multicast (01:00:5e) entries. Never fails: an unreadable
// table is an empty one.
#include <map>
#include <string>

#include "base/ipv4.h"

class Store;

using ArpTable = std::map<std::string, std::string>;

ArpTable arpTable();

// Parses text in the form of `arp -a` output (macOS or Linux) or of the
// kernel's /proc/net/arp, line by line. Only resolved neighbours are entries:
// `arp -a` prints no hardware address for the others, while the kernel's
// table keeps the last one it had, so its lines count only with the
// "complete" flag (ATF_COM, 0x2).
ArpTable parseARP(const std::string& text);

// Merges a fresh arpTable() into the store: sets MAC where a device has none.
// Each entry proves its device (Proof::ownAddress): only the address itself
// completes a neighbour entry.
void readARP(Store& store);

// readARP's merge of a given table. Addresses that do not parse are ignored
// by the store; every other entry creates or refreshes its device.
void mergeARP(Store& store, const ArpTable& table);
