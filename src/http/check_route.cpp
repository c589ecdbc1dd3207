#include "http/check_route.h"

#include "app/app.h"
#include "http/answer.h"
#include "http/lifetime.h"
#include "base/cancel.h"
#include "troubleshoot/check.h"

http::Handler checkHandler(App& app) {
  return [&app](const http::Request& req, http::Response& res) {
    const std::optional<IPv4> parsed = parseIPv4(req.param("ip"));
    if (!parsed) {
      writeError(res, 400, "bad address");
      return;
    }
    std::optional<Device> device;
    const IPv4 ip = *parsed;
    const std::string key = ipText(ip);
    for (auto& d : app.store.List()) {
      if (d.IP == key) {
        device = std::move(d);
        break;
      }
    }
    CancelContext ctx;
    DeviceCheck result;
    {
      RequestLifetime lifetime(req.socket, ctx, checkTimeLimit);
      result = checkDevice(ctx, ip, device);
    }
    writeJSON(res, toJSON(result));
  };
}
