#pragma once
// The two answer forms every handler uses.
#include <httplib.h>

#include "net/json.h"

// Status 200, Content-Type application/json, Cache-Control no-store, the
// compact document and a line end.
void writeJSON(httplib::Response& res, const Json& value);

// {"ok":true}
void writeOK(httplib::Response& res);

// The given status, text/plain; charset=utf-8, X-Content-Type-Options nosniff,
// the message and a line end.
void writeError(httplib::Response& res, int status, const std::string& message);
