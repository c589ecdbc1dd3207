#pragma once
// Whether a device is still there, judged scan by scan.
//
// A finished scan that could have seen a device and did not makes it missing;
// missing in two such scans in a row, it is gone, from the end of the first
// of them. Any sighting (an Update of its record) makes it present again at
// once. Which scans could have seen a device is the scan controller's
// question (scan/presence.h); a stopped scan judges nothing.
//
// Thread rule: plain functions on a record; the store calls them under its lock.
#include "platform/timetext.h"

struct Device;

// The device was sighted: present, nothing missed.
void markSeen(Device& d);

// One finished scan's verdict on a device it could have seen: `seen` when the
// scan sighted it. True when the device became gone (its goneSince changed).
bool applyPresence(Device& d, bool seen, WallTime scanEnd);

// Whether the device makes itself heard to discovery (multicast DNS, SSDP or
// WS-Discovery), which a quick scan listens to.
bool announcesItself(const Device& d);
