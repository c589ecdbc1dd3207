#pragma once
// The update check: on request only, fetch the maker's small JSON document
// about the latest release and tell the page whether it is newer than ours.
//
// The document is one JSON object; its members "Version" (required, text),
// "Notes", "Mac" and "Windows" (text) are matched without regard to letter
// case, null counts as absent, and any other type makes the document
// unreadable. Only the first 16,384 bytes of the body are read, and only the
// first JSON value in them; the status code is not looked at.
//
// Thread rule: plain functions without shared state; any thread.
#include <chrono>
#include <optional>
#include <string>

#include "http/server.h"
#include "net/json.h"

// True when version text a is newer than b: one leading lower-case "v" is
// dropped, the rest split at ".", each part read as a signed decimal integer
// (anything else counts as 0), and the first three positions compared.
bool newer(const std::string& a, const std::string& b);

struct UpdateInfo {
  std::string version;
  std::string notes;
};

// Reads the update document from a body; nothing when it is unreadable.
std::optional<UpdateInfo> parseUpdateInfo(const std::string& body);

// Runs the whole check against a site given as "https://host[:port]". The
// answer is the page's JSON: {"current","latest","newer","notes","page"} or
// {"error"}. caFile empty means the system's certificate store.
Json checkUpdate(const std::string& base, const std::string& caFile,
                 std::chrono::milliseconds timeout = std::chrono::seconds(6));

struct Site;

// GET /api/update: the check against the maker's site of this build. A slow
// route: it runs on a worker of the server.
void handleUpdate(Site& site, const http::Request& req, http::Response& res);
