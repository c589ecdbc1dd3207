#pragma once
// POST /api/check?ip=ADDRESS: the check of one device, bounded by the
// check's time limit and ended early when the client goes away.
//
// Thread rule: a slow route; it runs on a worker of the server, many at once.
#include "http/server.h"

struct Site;

void handleCheck(Site& site, const http::Request& req, http::Response& res);
