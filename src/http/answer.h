#pragma once
// The two answer forms every handler uses.
#include <memory>
#include <string>

#include "http/server.h"
#include "net/json.h"

// Status 200, Content-Type application/json, Cache-Control no-store, the
// compact document and a line end.
void writeJSON(http::Response& res, const Json& value);

// The same headers around a document already encoded with its line end.
void writeJSONText(http::Response& res, std::string text);

// The same for a document shared with others (a cached answer), sent without a copy.
void writeJSONShared(http::Response& res, std::shared_ptr<const std::string> text);

// {"ok":true}
void writeOK(http::Response& res);

// The given status, text/plain; charset=utf-8, X-Content-Type-Options nosniff,
// the message and a line end.
void writeError(http::Response& res, int status, const std::string& message);
