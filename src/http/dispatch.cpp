#include "http/dispatch.h"

#include <memory>

#include "http/answer.h"

using http::Request;
using http::Response;
using http::Route;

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

bool guardOK(const std::string& token, const Request& req) {
  if (!hostOK(req)) return false;
  // Of several X-Token headers the first counts; absent reads as empty.
  return req.header("X-Token") == token;
}

// The route of the request's path and method, or the answer that refuses it.
const Route* pick(const std::vector<Route>& table, const std::string& token, const Request& req, Response& res) {
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::vector<const Route*> matches;
  const Route* hit = nullptr;
  for (const Route& r : table) {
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
  if (hit->guarded && !guardOK(token, req)) {
    writeError(res, 403, "forbidden");
    return nullptr;
  }
  return hit;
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

http::Dispatch dispatchOver(std::string token, std::vector<Route> routes) {
  auto table = std::make_shared<const std::vector<Route>>(std::move(routes));
  return [token = std::move(token), table](const Request& req, Response& res) {
    return pick(*table, token, req, res);
  };
}
