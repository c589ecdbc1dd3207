#include "platform/neighbours.h"

#if defined(__linux__)

#include <cstdio>
#include <cstring>
#include <functional>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One rtnetlink dump: sends the request and hands each answer message to
// `each` until the dump ends; false when the socket, the send or a read fails.
bool dump(uint16_t type, const void* body, size_t bodyLen, const std::function<void(const nlmsghdr&)>& each) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr h;
    char body[64];
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(bodyLen);
  req.h.nlmsg_type = type;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  std::memcpy(NLMSG_DATA(&req.h), body, bodyLen);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool ok = sendto(fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0;
  alignas(nlmsghdr) static thread_local char buf[1 << 16];  // messages are read in place
  for (bool more = ok; more;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ok = false;
      break;
    }
    int left = int(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        ok = h->nlmsg_type == NLMSG_DONE;
        more = false;
        break;
      }
      each(*h);
    }
  }
  close(fd);
  return ok;
}

// Calls `each(type, data, length)` for every attribute after a message's fixed part.
template <class Fixed, class F>
void attributes(const nlmsghdr& h, F each) {
  int left = int(h.nlmsg_len) - int(NLMSG_LENGTH(sizeof(Fixed)));
  const auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(NLMSG_DATA(&h)) +
                                                  NLMSG_ALIGN(sizeof(Fixed)));
  for (; left > 0 && RTA_OK(a, left); a = RTA_NEXT(a, left)) each(a->rta_type, RTA_DATA(a), RTA_PAYLOAD(a));
}

std::string hardwareText(const unsigned char* b) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

std::chrono::milliseconds fromTicks(uint32_t ticks) {
  static const long perSecond = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  return std::chrono::milliseconds(int64_t(ticks) * 1000 / perSecond);
}

// What /proc/net/arp flags complete (ATF_COM): the kernel's NUD_VALID.
constexpr uint16_t kResolved = NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;

}  // namespace

std::optional<std::vector<NeighbourEntry>> neighbourEntries() {
  ndmsg ask{};
  ask.ndm_family = AF_INET;
  std::vector<NeighbourEntry> out;
  const bool ok = dump(RTM_GETNEIGH, &ask, sizeof ask, [&](const nlmsghdr& h) {
    if (h.nlmsg_type != RTM_NEWNEIGH) return;
    const auto* nd = static_cast<const ndmsg*>(NLMSG_DATA(&h));
    if (nd->ndm_family != AF_INET) return;
    NeighbourEntry e;
    bool hasAddress = false;
    e.complete = (nd->ndm_state & kResolved) != 0;
    e.noProbe = (nd->ndm_state & (NUD_REACHABLE | NUD_PERMANENT | NUD_NOARP)) != 0;
    attributes<ndmsg>(h, [&](unsigned short type, const void* data, size_t len) {
      if (type == NDA_DST && len == 4) {
        std::memcpy(e.ip.data(), data, 4);
        hasAddress = true;
      } else if (type == NDA_LLADDR && len == 6) {
        e.hardware = hardwareText(static_cast<const unsigned char*>(data));
      } else if (type == NDA_CACHEINFO && len >= sizeof(nda_cacheinfo)) {
        nda_cacheinfo info;
        std::memcpy(&info, data, sizeof info);
        e.confirmedAgo = fromTicks(info.ndm_confirmed);
      }
    });
    if (hasAddress) out.push_back(std::move(e));
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<NeighbourTableUse> neighbourTableUse() {
  ndtmsg ask{};
  ask.ndtm_family = AF_INET;
  NeighbourTableUse use;
  bool found = false;
  const bool ok = dump(RTM_GETNEIGHTBL, &ask, sizeof ask, [&](const nlmsghdr& h) {
    if (h.nlmsg_type != RTM_NEWNEIGHTBL) return;
    bool arp = false, config = false;
    NeighbourTableUse u;
    attributes<ndtmsg>(h, [&](unsigned short type, const void* data, size_t len) {
      if (type == NDTA_NAME) {
        arp = std::strncmp(static_cast<const char*>(data), "arp_cache", len) == 0;
      } else if (type == NDTA_THRESH3 && len >= 4) {
        uint32_t v;
        std::memcpy(&v, data, 4);
        u.limit = v;
      } else if (type == NDTA_CONFIG && len >= sizeof(ndt_config)) {
        ndt_config c;
        std::memcpy(&c, data, sizeof c);
        u.entries = c.ndtc_entries;
        config = true;
      } else if (type == NDTA_STATS && len >= sizeof(ndt_stats)) {
        ndt_stats s;
        std::memcpy(&s, data, sizeof s);
        u.refused = s.ndts_table_fulls;
      }
    });
    if (arp && config && u.limit > 0) {  // the table's own message, not a device's parameters
      use = u;
      found = true;
    }
  });
  if (!ok || !found) return std::nullopt;
  return use;
}

#else  // systems whose table tells no times: callers read arpSource()

std::optional<std::vector<NeighbourEntry>> neighbourEntries() { return std::nullopt; }
std::optional<NeighbourTableUse> neighbourTableUse() { return std::nullopt; }

#endif
