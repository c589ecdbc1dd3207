#pragma once
// The route table of the loopback service and the handlers of the shell
// (page, images, liveness, ping, quit, state, scan, stop, open).
//
// The table is a flat list of {method, path, guarded, handler}: each handler
// a named function of its unit. Routing and the guard are dispatchOver's
// (http/dispatch.h). GET /hello answers "ok"; with a query c (a challenge of
// 32 hexadecimal digits) it answers helloProof of the run's token, so that a
// second start can tell this run from any other server on the port.
//
// Thread rule: handlers run on the server's threads, many at once; what they
// share lives in the Site the table's routes hold (http/site.h).
#include <vector>

#include "http/server.h"

class App;

// The route table, in registration order. Its routes share one Site (and so
// one state cache) of their own.
std::vector<http::Route> routes(App& app);

// Serves the program's routes on `server` (bound already); fails, saying
// why, when the server cannot start.
Status serveRoutes(App& app, http::Server& server, const http::ServerLimits& limits = {});
