#pragma once
// What every handler of the program's routes reaches: the application and
// the service's own state beside it. One Site per route table; the table's
// routes hold it and it lives as long as the last of them.
//
// Thread rule: handlers use it from the server's threads, many at once; each
// member guards itself (see App and StateCache).
#include <memory>

#include "http/server.h"
#include "http/state.h"

class App;

struct Site {
  explicit Site(App& a) : app(a) {}
  App& app;
  StateCache stateCache;  // the last state document; guards itself
};

// A handler of the table: the whole answer from the request.
using SiteHandler = void (*)(Site&, const http::Request&, http::Response&);
// A body route's reader of one request, or null with the answer in `res`.
using SiteReader = std::unique_ptr<http::BodyReader> (*)(Site&, const http::Request&, http::Response&);
