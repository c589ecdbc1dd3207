#include "http/routes.h"

#include <chrono>
#include <thread>

#include "app.h"
#include "http/answer.h"
#include "http/check_route.h"
#include "http/library_routes.h"
#include "http/state.h"
#include "http/update.h"
#include "instance.h"
#include "platform/platform.h"
#include "troubleshoot/computer.h"

namespace web {
extern const std::string_view page;
extern const std::string_view logo;
extern const std::string_view icon;
}  // namespace web

using http::Request;
using http::Response;

namespace {

bool isDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool matchPath(const std::string& pattern, const std::string& path) {
  static const std::string wild = "/{}";
  if (pattern.size() > wild.size() && pattern.compare(pattern.size() - wild.size(), wild.size(), wild) == 0) {
    std::string prefix = pattern.substr(0, pattern.size() - 2);  // keeps the slash
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.find('/', prefix.size()) == std::string::npos;
  }
  return pattern == path;
}

std::string allowHeader(const std::vector<const http::Route*>& matches) {
  std::string allow;
  auto add = [&](const std::string& m) {
    if (allow.find(m) != std::string::npos) return;
    if (!allow.empty()) allow += ", ";
    allow += m;
  };
  for (const http::Route* r : matches) {
    add(r->method);
    if (r->method == "GET") add("HEAD");
  }
  return allow;
}

bool guardOK(const App& app, const Request& req) {
  if (!hostOK(req)) return false;
  // Of several X-Token headers the first counts; absent reads as empty.
  return req.header("X-Token") == app.token;
}

// The page as built: its version and settings were filled in at build time.
std::shared_ptr<const std::string> pageText() {
  static const auto text = std::make_shared<const std::string>(web::page);
  return text;
}

// --- handlers of the shell ---

void servePage(const Request&, Response& res) {
  res.set("Cache-Control", "no-store");
  res.set("Content-Security-Policy",
          "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
          "'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'");
  res.shared(pageText(), "text/html; charset=utf-8");
}

http::Handler image(std::string_view bytes) {
  auto png = std::make_shared<const std::string>(bytes);
  return [png](const Request&, Response& res) {
    res.set("Cache-Control", "max-age=86400");
    res.shared(png, "image/png");
  };
}

// Liveness: "ok"; with a challenge c, the proof that this run holds its token.
http::Handler hello(App& app) {
  return [&app](const Request& req, Response& res) {
    if (!req.hasParam("c")) {
      res.text("ok", "text/plain; charset=utf-8");
    } else if (std::string c = req.param("c"); isHelloChallenge(c)) {
      res.text(helloProof(app.token, c), "text/plain; charset=utf-8");
    } else {
      writeError(res, 400, "bad challenge");
    }
  };
}

http::Handler ping(App& app) {
  return [&app](const Request&, Response& res) {
    app.ping();
    writeOK(res);
  };
}

http::Handler quit(App& app) {
  return [&app](const Request&, Response& res) {
    writeOK(res);
    std::thread([&app] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      app.quit();
    }).detach();
  };
}

http::Handler state(App& app) {
  return [&app](const Request&, Response& res) {
    app.ping();
    writeJSONShared(res, stateDocument(app));
  };
}

http::Handler scan(App& app) {
  return [&app](const Request& req, Response& res) {
    bool deep = req.hasParam("deep") && req.param("deep") == "1";
    std::thread([&app, deep] { app.startScan(deep); }).detach();
    writeOK(res);
  };
}

http::Handler stop(App& app) {
  return [&app](const Request&, Response& res) {
    stopScan(app.scan);
    writeOK(res);
  };
}

void openLink(const Request& req, Response& res) {
  std::string u = req.param("u");
  if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) {
    writeError(res, 400, "bad link");
    return;
  }
  openURL(u);
  writeOK(res);
}

http::Route route(std::string method, std::string path, bool guarded, http::Handler h) {
  return http::Route{std::move(method), std::move(path), guarded, std::move(h)};
}

http::Route slowRoute(std::string method, std::string path, http::Handler h) {
  http::Route r = route(std::move(method), std::move(path), true, std::move(h));
  r.slow = true;
  return r;
}

http::Route bodyRoute(std::string path, http::ReaderFactory reader) {
  http::Route r = route("POST", std::move(path), true, nullptr);
  r.reader = std::move(reader);
  return r;
}

}  // namespace

bool hostOK(const Request& req) {
  std::string h = req.host();
  std::string host, port;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string::npos || close + 1 >= h.size() || h[close + 1] != ':') return false;
    host = h.substr(1, close - 1);
    port = h.substr(close + 2);
  } else {
    size_t colon = h.find(':');
    if (colon == std::string::npos || h.find(':', colon + 1) != std::string::npos) return false;
    host = h.substr(0, colon);
    port = h.substr(colon + 1);
  }
  if (!isDigits(port)) return false;
  return host == "127.0.0.1" || host == "localhost";
}

std::string pathParam(const Request& req) {
  size_t slash = req.path.rfind('/');
  return slash == std::string::npos ? "" : req.path.substr(slash + 1);
}

std::vector<http::Route> routes(App& app) {
  return {
      route("GET", "/", false, servePage),
      route("GET", "/logo.png", false, image(web::logo)),
      route("GET", "/favicon.png", false, image(web::icon)),
      route("GET", "/hello", false, hello(app)),
      route("POST", "/api/ping", true, ping(app)),
      route("POST", "/api/quit", true, quit(app)),
      route("GET", "/api/state", true, state(app)),
      route("POST", "/api/scan", true, scan(app)),
      route("POST", "/api/stop", true, stop(app)),
      slowRoute("POST", "/api/check", checkHandler(app)),
      route("GET", "/api/library", true, libraryListHandler(app)),
      bodyRoute("/api/manuals", manualAddReader(app)),
      route("POST", "/api/manuals/delete", true, manualDeleteHandler(app)),
      bodyRoute("/api/notes", noteReader(app)),
      route("POST", "/api/open-folder", true, openFolderHandler(app)),
      route("POST", "/api/open", true, openLink),
      slowRoute("GET", "/api/update", updateHandler()),
      route("GET", "/manual/{}", false, manualFileHandler(app)),
  };
}

http::Dispatch dispatchOver(const App& app, std::vector<http::Route> routes) {
  auto table = std::make_shared<const std::vector<http::Route>>(std::move(routes));
  return [&app, table](const Request& req, Response& res) -> const http::Route* {
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    std::vector<const http::Route*> matches;
    const http::Route* hit = nullptr;
    for (const http::Route& r : *table) {
      if (!matchPath(r.path, req.path)) continue;
      matches.push_back(&r);
      if (!hit && r.method == method) hit = &r;
    }
    if (matches.empty()) {
      writeError(res, 404, "404 page not found");
      return nullptr;
    }
    if (!hit) {
      res.set("Allow", allowHeader(matches));
      writeError(res, 405, "Method Not Allowed");
      return nullptr;
    }
    if (hit->guarded && !guardOK(app, req)) {
      writeError(res, 403, "forbidden");
      return nullptr;
    }
    return hit;
  };
}

bool serveRoutes(App& app, http::Server& server, const http::ServerLimits& limits) {
  return server.start(dispatchOver(app, routes(app)), limits);
}
