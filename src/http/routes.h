#pragma once
// The route table of the loopback service, its access guard, and the
// handlers of the shell (page, images, liveness, ping, quit, state, open).
//
// Paths match exactly; a pattern ending in "/{}" matches one more non-empty
// segment. GET routes answer HEAD too. Unknown paths get 404 "404 page not
// found", a known path with another method 405 with an Allow header. Guarded
// routes need hostOK and an X-Token equal to the run's token, else 403
// "forbidden". GET /hello answers "ok"; with a query c (a challenge of 32
// hexadecimal digits) it answers helloProof of the run's token, so that a
// second start can tell this run from any other server on the port.
#include <memory>
#include <string>
#include <vector>

#include "http/server.h"

struct App;

// The Host check: Host is "127.0.0.1:port" or "localhost:port", letter case included.
bool hostOK(const http::Request& req);

// The one-segment wildcard of a "/{}" route, percent-decoded.
std::string pathParam(const http::Request& req);

// The route table, in registration order.
std::vector<http::Route> routes(App& app);

// Routing over a table: exact matching, 404, 405 with Allow, and the guard.
// The dispatch holds the table; the routes it returns live as long as it.
http::Dispatch dispatchOver(const App& app, std::vector<http::Route> routes);

// Serves the program's routes on `server` (bound already); false when the
// server cannot start.
bool serveRoutes(App& app, http::Server& server, const http::ServerLimits& limits = {});
