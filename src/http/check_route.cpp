#include "http/check_route.h"

#include "app.h"
#include "http/answer.h"
#include "http/lifetime.h"
#include "scan/cancel.h"
#include "troubleshoot/check.h"

http::Handler checkHandler(App& app) {
  return [&app](const http::Request& req, http::Response& res) {
    std::array<uint8_t, 4> ip{};
    if (!parseIPv4(req.param("ip"), ip)) {
      writeError(res, 400, "bad address");
      return;
    }
    std::optional<Device> device;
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
