#pragma once
// The route table of the loopback service, its access guard, and the
// handlers of the shell (page, images, liveness, ping, quit, state, open).
//
// Paths match exactly; a pattern ending in "/{}" matches one more non-empty
// segment. GET routes answer HEAD too. Unknown paths get 404 "404 page not
// found", a known path with another method 405 with an Allow header. Guarded
// routes need hostOK and an X-Token equal to the run's token, else 403
// "forbidden". GET /hello answers "ok"; with a challenge c (32 lower-case
// hexadecimal digits) it answers helloProof of the run's token, so that a
// second start can tell this run from any other program on the port.
#include <functional>
#include <httplib.h>
#include <string>
#include <vector>

struct App;

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
using ReaderHandler =
    std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;

struct Route {
  std::string method;
  std::string path;
  bool guarded = false;
  Handler handler;        // body not read, or read by httplib within its limits
  ReaderHandler reader;   // POST routes that stream their body
};

// The Host check: Host is "127.0.0.1:port" or "localhost:port", letter case included.
bool hostOK(const httplib::Request& req);

// The one-segment wildcard of a "/{}" route, percent-decoded.
std::string pathParam(const httplib::Request& req);

// The route table, in registration order.
std::vector<Route> routes(App& app);

// Puts the table in front of the server.
void installRoutes(App& app, httplib::Server& server);
