#include "devices/presence.h"

#include <algorithm>
#include <string>

#include "devices/store.h"

void markSeen(Device& d) {
  d.missed = 0;
  d.missingSince = WallTime{};
  d.GoneSince = WallTime{};
}

bool applyPresence(Device& d, bool seen, WallTime scanEnd) {
  if (seen) {
    const bool wasGone = d.GoneSince != WallTime{};
    markSeen(d);
    return wasGone;
  }
  if (d.missed == 0) d.missingSince = scanEnd;
  d.missed = std::min(d.missed + 1, 2);  // two misses make it gone; more change nothing
  if (d.missed < 2 || d.GoneSince != WallTime{}) return false;
  d.GoneSince = d.missingSince;
  return true;
}

bool announcesItself(const Device& d) {
  for (const char* source : {"Bonjour", "UPnP", "ONVIF"})
    if (std::find(d.Via.begin(), d.Via.end(), source) != d.Via.end()) return true;
  return false;
}
