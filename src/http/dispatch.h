#pragma once
// Routing a request over a route table, and the two request checks the
// handlers share.
//
// Paths match exactly; a pattern ending in "/{}" matches one more non-empty
// segment. GET routes answer HEAD too. Unknown paths get 404 "404 page not
// found", a known path with another method 405 with an Allow header. Guarded
// routes need hostOK and an X-Token equal to the run's token, else 403
// "forbidden".
//
// Thread rule: plain functions; the dispatch made here holds its table
// read-only and may run on many threads at once.
#include <string>
#include <vector>

#include "http/server.h"

// The Host check: Host is "127.0.0.1:port" or "localhost:port", letter case included.
bool hostOK(const http::Request& req);

// The one-segment wildcard of a "/{}" route, percent-decoded.
std::string pathParam(const http::Request& req);

// Routing over a table: exact matching, 404, 405 with Allow, and the guard
// with the run's `token`. The dispatch holds the table; the routes it returns
// live as long as it.
http::Dispatch dispatchOver(std::string token, std::vector<http::Route> routes);
