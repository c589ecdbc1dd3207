#include "http/routes.h"

#include <chrono>
#include <thread>

#include "app.h"
#include "http/answer.h"
#include "http/library_routes.h"
#include "http/update.h"
#include "instance.h"
#include "platform/platform.h"
#include "troubleshoot/computer.h"
#include "troubleshoot/check.h"
#include "version.h"

namespace web {
extern const std::string_view page;
extern const std::string_view logo;
extern const std::string_view icon;
}  // namespace web

namespace {

// The request's Host: from an absolute request address if there is one, else the header.
std::string requestHost(const httplib::Request& req) {
  for (const char* scheme : {"http://", "https://"}) {
    if (req.target.rfind(scheme, 0) == 0) {
      std::string rest = req.target.substr(strlen(scheme));
      return rest.substr(0, rest.find_first_of("/?#"));
    }
  }
  return req.get_header_value("Host");
}

// The path of the request; for an absolute request address, its path part.
std::string requestPath(const httplib::Request& req) {
  for (const char* scheme : {"http://", "https://"}) {
    if (req.path.rfind(scheme, 0) == 0) {
      size_t slash = req.path.find('/', strlen(scheme));
      if (slash == std::string::npos) return "/";
      return req.path.substr(slash, req.path.find_first_of("?#", slash) - slash);
    }
  }
  return req.path;
}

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

std::string allowHeader(const std::vector<const Route*>& matches) {
  std::string allow;
  auto add = [&](const std::string& m) {
    if (allow.find(m) != std::string::npos) return;
    if (!allow.empty()) allow += ", ";
    allow += m;
  };
  for (const Route* r : matches) {
    add(r->method);
    if (r->method == "GET") add("HEAD");
  }
  return allow;
}

bool guardOK(const App& app, const httplib::Request& req) {
  if (!hostOK(req)) return false;
  // Of several X-Token headers the first counts; absent reads as empty.
  return req.get_header_value("X-Token") == app.token;
}

}  // namespace

bool hostOK(const httplib::Request& req) {
  std::string h = requestHost(req);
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

std::string pathParam(const httplib::Request& req) {
  std::string path = requestPath(req);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(slash + 1);
}

std::vector<Route> routes(App& app) {
  std::vector<Route> t;
  t.push_back({"GET", "/", false, [](const httplib::Request&, httplib::Response& res) {
                 std::string page(web::page);
                 const std::string mark = "{{VERSION}}";
                 for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at)) {
                   page.replace(at, mark.size(), version);
                   at += strlen(version);
                 }
                 res.status = 200;
                 res.set_header("Cache-Control", "no-store");
                 res.set_header("Content-Security-Policy",
                                "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
                                "'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'");
                 res.set_content(page, "text/html; charset=utf-8");
               }});
  auto image = [](std::string_view bytes) {
    return [bytes](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      res.set_header("Cache-Control", "max-age=86400");
      res.set_content(std::string(bytes), "image/png");
    };
  };
  t.push_back({"GET", "/logo.png", false, image(web::logo)});
  t.push_back({"GET", "/favicon.png", false, image(web::icon)});
  // Liveness: "ok"; with a challenge c, the proof that this run holds its token.
  t.push_back({"GET", "/hello", false, [&app](const httplib::Request& req, httplib::Response& res) {
                 if (!req.has_param("c")) {
                   res.status = 200;
                   res.set_content("ok", "text/plain; charset=utf-8");
                 } else if (std::string c = req.get_param_value("c"); isHelloChallenge(c)) {
                   res.status = 200;
                   res.set_content(helloProof(app.token, c), "text/plain; charset=utf-8");
                 } else {
                   writeError(res, 400, "bad challenge");
                 }
               }});
  t.push_back({"POST", "/api/ping", true, [&app](const httplib::Request&, httplib::Response& res) {
                 app.ping();
                 writeOK(res);
               }});
  t.push_back({"POST", "/api/quit", true, [&app](const httplib::Request&, httplib::Response& res) {
                 writeOK(res);
                 std::thread([&app] {
                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
                   app.quit();
                 }).detach();
               }});
  t.push_back({"GET", "/api/state", true, [&app](const httplib::Request&, httplib::Response& res) {
                 app.ping();
                 std::map<std::string, Json> doc;
                 doc["scan"] = scanJSON(app.scan);
                 doc["computer"] = computerJSON(computerInfo());
                 doc["devices"] = devicesJSON(app.store.List());
                 doc["version"] = version;
                 writeJSON(res, jsonMap(doc));
               }});
  t.push_back({"POST", "/api/scan", true, [&app](const httplib::Request& req, httplib::Response& res) {
                 bool deep = req.has_param("deep") && req.get_param_value("deep") == "1";
                 std::thread([&app, deep] { app.startScan(deep); }).detach();
                 writeOK(res);
               }});
  t.push_back({"POST", "/api/stop", true, [&app](const httplib::Request&, httplib::Response& res) {
                 stopScan(app.scan);
                 writeOK(res);
               }});
  t.push_back({"POST", "/api/check", true, [&app](const httplib::Request& req, httplib::Response& res) {
                 handleCheck(app, req, res);
               }});
  t.push_back({"GET", "/api/library", true, libraryListHandler(app)});
  t.push_back({"POST", "/api/manuals", true, nullptr, manualAddHandler(app)});
  t.push_back({"POST", "/api/manuals/delete", true, manualDeleteHandler(app)});
  t.push_back({"POST", "/api/notes", true, nullptr, noteHandler(app)});
  t.push_back({"POST", "/api/open-folder", true, openFolderHandler(app)});
  t.push_back({"POST", "/api/open", true, [](const httplib::Request& req, httplib::Response& res) {
                 std::string u = req.get_param_value("u");
                 if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) {
                   writeError(res, 400, "bad link");
                   return;
                 }
                 openURL(u);
                 writeOK(res);
               }});
  t.push_back({"GET", "/api/update", true, updateHandler()});
  t.push_back({"GET", "/manual/{}", false, manualFileHandler(app)});
  return t;
}

void installRoutes(App& app, httplib::Server& server) {
  auto table = std::make_shared<std::vector<Route>>(routes(app));
  for (const Route& r : *table) {
    if (r.reader) server.Post(r.path, r.reader);  // literal paths: no regex characters
  }
  server.set_pre_routing_handler([&app, table](const httplib::Request& req, httplib::Response& res) {
    using HR = httplib::Server::HandlerResponse;
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    std::vector<const Route*> matches;
    const Route* hit = nullptr;
    const std::string path = requestPath(req);
    for (const Route& r : *table) {
      if (!matchPath(r.path, path)) continue;
      matches.push_back(&r);
      if (!hit && r.method == method) hit = &r;
    }
    if (matches.empty()) {
      writeError(res, 404, "404 page not found");
      return HR::Handled;
    }
    if (!hit) {
      res.set_header("Allow", allowHeader(matches));
      writeError(res, 405, "Method Not Allowed");
      return HR::Handled;
    }
    if (hit->guarded && !guardOK(app, req)) {
      writeError(res, 403, "forbidden");
      return HR::Handled;
    }
    if (hit->reader) return HR::Unhandled;  // the server reads the body into the route's reader
    hit->handler(req, res);
    return HR::Handled;
  });
}
