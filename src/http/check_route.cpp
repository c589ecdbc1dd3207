#include "http/check_route.h"

#include <optional>

#include "app/app.h"
#include "base/cancel.h"
#include "http/answer.h"
#include "http/lifetime.h"
#include "http/site.h"
#include "troubleshoot/check.h"

namespace {

// What the store knows of the address, if anything.
std::optional<Device> knownDevice(Store& store, const IPv4& ip) {
  const std::string key = ipText(ip);
  for (auto& d : store.List())
    if (d.IP == key) return std::move(d);
  return std::nullopt;
}

}  // namespace

void handleCheck(Site& site, const http::Request& req, http::Response& res) {
  const std::optional<IPv4> ip = parseIPv4(req.param("ip"));
  if (!ip) {
    writeError(res, 400, "bad address");
    return;
  }
  const std::optional<Device> device = knownDevice(site.app.store, *ip);
  CancelContext ctx;
  DeviceCheck result;
  {
    RequestLifetime lifetime(req.socket, ctx, checkTimeLimit);
    result = checkDevice(ctx, *ip, device);
  }
  writeJSON(res, toJSON(result));
}
