#include "http/routes.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/instance.h"
#include "http/answer.h"
#include "http/check_route.h"
#include "http/dispatch.h"
#include "http/library_routes.h"
#include "http/site.h"
#include "http/state.h"
#include "http/update.h"
#include "platform/platform.h"
#include "base/version.h"
#include "troubleshoot/computer.h"

namespace web {
extern const std::string_view page;
extern const std::string_view logo;
extern const std::string_view icon;
}  // namespace web

using http::Request;
using http::Response;

namespace {

// How long a quit waits before the process ends, so that its answer is
// written first.
constexpr std::chrono::milliseconds quitDelay{300};

// The page as built: its version and settings were filled in at build time.
std::shared_ptr<const std::string> pageText() {
  static const auto text = std::make_shared<const std::string>(web::page);
  return text;
}

void sendPNG(Response& res, std::shared_ptr<const std::string> png) {
  res.set("Cache-Control", "max-age=86400");
  res.shared(std::move(png), "image/png");
}

// --- handlers of the shell ---

void handlePage(Site&, const Request&, Response& res) {
  res.set("Cache-Control", "no-store");
  res.set("Content-Security-Policy",
          "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
          "'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'");
  res.shared(pageText(), "text/html; charset=utf-8");
}

void handleLogo(Site&, const Request&, Response& res) {
  static const auto png = std::make_shared<const std::string>(web::logo);
  sendPNG(res, png);
}

void handleIcon(Site&, const Request&, Response& res) {
  static const auto png = std::make_shared<const std::string>(web::icon);
  sendPNG(res, png);
}

// Liveness: "ok"; with a challenge c, the proof that this run holds its token.
void handleHello(Site& site, const Request& req, Response& res) {
  if (!req.hasParam("c")) {
    res.text("ok", "text/plain; charset=utf-8");
  } else if (std::string c = req.param("c"); isHelloChallenge(c)) {
    res.text(helloProof(site.app.token, c), "text/plain; charset=utf-8");
  } else {
    writeError(res, 400, "bad challenge");
  }
}

void handlePing(Site& site, const Request&, Response& res) {
  site.app.ping();
  writeOK(res);
}

void handleQuit(Site& site, const Request&, Response& res) {
  writeOK(res);
  site.app.exitAfter(quitDelay);
}

void handleState(Site& site, const Request&, Response& res) {
  site.app.ping();
  writeJSONShared(res, stateDocument(site.stateCache, site.app));
}

void handleScan(Site& site, const Request& req, Response& res) {
  Status started = site.app.scanInBackground(req.hasParam("deep") && req.param("deep") == "1");
  if (!started.ok()) return writeError(res, 503, started.message());
  writeOK(res);
}

// Starts, changes or stops the watch: every=N seconds, 0 stops.
void handleWatch(Site& site, const Request& req, Response& res) {
  const std::optional<int> every = req.hasParam("every") ? Watch::interval(req.param("every")) : std::nullopt;
  if (!every) {
    return writeError(res, 400,
                      "every must be 0 (to stop) or a number of seconds from " + std::to_string(Watch::minEvery) +
                          " to " + std::to_string(Watch::maxEvery));
  }
  const Status set = site.app.watch.set(*every);
  if (!set.ok()) return writeError(res, 503, set.message());
  writeOK(res);
}

void handleStop(Site& site, const Request&, Response& res) {
  stopScan(site.app.scan);
  writeOK(res);
}

void handleOpen(Site&, const Request& req, Response& res) {
  std::string u = req.param("u");
  if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) {
    writeError(res, 400, "bad link");
    return;
  }
  openURL(u);
  writeOK(res);
}

// One row of the table: a plain handler, a slow one (run on a worker while
// its connection waits), or the reader of a streamed body.
struct Entry {
  const char* method;
  const char* path;
  bool guarded;
  SiteHandler handler = nullptr;
  bool slow = false;
  SiteReader reader = nullptr;
};

constexpr bool unguarded = false, guarded = true;

const Entry table[] = {
    {"GET", "/", unguarded, handlePage},
    {"GET", "/logo.png", unguarded, handleLogo},
    {"GET", "/favicon.png", unguarded, handleIcon},
    {"GET", "/hello", unguarded, handleHello},
    {"POST", "/api/ping", guarded, handlePing},
    {"POST", "/api/quit", guarded, handleQuit},
    {"GET", "/api/state", guarded, handleState},
    {"POST", "/api/scan", guarded, handleScan},
    {"POST", "/api/stop", guarded, handleStop},
    {"POST", "/api/watch", guarded, handleWatch},
    {"POST", "/api/check", guarded, handleCheck, true},
    {"GET", "/api/library", guarded, handleLibraryList},
    {.method = "POST", .path = "/api/manuals", .guarded = guarded, .reader = readManualUpload},
    {"POST", "/api/manuals/delete", guarded, handleManualDelete},
    {.method = "POST", .path = "/api/notes", .guarded = guarded, .reader = readNote},
    {"POST", "/api/open-folder", guarded, handleOpenFolder},
    {"POST", "/api/open", guarded, handleOpen},
    {"GET", "/api/update", guarded, handleUpdate, true},
    {"GET", "/manual/{}", unguarded, handleManualFile},
};

// The server's form of a row: its functions bound to the shared Site.
http::Route toRoute(const std::shared_ptr<Site>& site, const Entry& e) {
  http::Route r{e.method, e.path, e.guarded, nullptr, e.slow, nullptr};
  if (e.handler)
    r.handler = [site, fn = e.handler](const Request& req, Response& res) { fn(*site, req, res); };
  if (e.reader)
    r.reader = [site, fn = e.reader](const Request& req, Response& res) { return fn(*site, req, res); };
  return r;
}

}  // namespace

std::vector<http::Route> routes(App& app) {
  auto site = std::make_shared<Site>(app);
  std::vector<http::Route> out;
  for (const Entry& e : table) out.push_back(toRoute(site, e));
  return out;
}

Status serveRoutes(App& app, http::Server& server, const http::ServerLimits& limits) {
  return server.start(dispatchOver(app.token, routes(app)), limits);
}
