#pragma once
// POST /api/check?ip=ADDRESS: the check of one device, bounded by the
// check's time limit and ended early when the client goes away.
#include "http/server.h"

struct App;

http::Handler checkHandler(App& app);
