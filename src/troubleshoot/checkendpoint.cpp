// The check endpoint and what a check reaches on this system.
#include "app.h"
#include "http/answer.h"
#include "http/lifetime.h"
#include "scan/cancel.h"
#include "troubleshoot/check.h"

CheckDeps systemCheckDeps() {
  CheckDeps d;
  d.nets = [] { return localNets(); };
  d.knock = [](CancelContext& ctx, const std::array<uint8_t, 4>& ip, int port) {
    return knock(ctx, ip, port, checkKnockTimeout);
  };
  d.arp = [] { return arpTable(); };
  return d;
}

void handleCheck(App& app, const httplib::Request& req, httplib::Response& res) {
  std::array<uint8_t, 4> ip{};
  if (!parseIPv4(req.get_param_value("ip"), ip)) {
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
    RequestLifetime lifetime(req, ctx, checkTimeLimit);
    result = checkDevice(ctx, ip, device);
  }
  writeJSON(res, toJSON(result));
}
