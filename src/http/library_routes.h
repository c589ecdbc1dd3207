#pragma once
// Handlers of the library endpoints: listing, uploads and links, deleting,
// notes, opening the manuals folder, and handing out a stored manual.
//
// Thread rule: handlers and readers run on the server's threads, many at
// once; one body reader belongs to its one request. The library guards
// itself.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "http/server.h"

struct Site;

// The most bytes an upload request body may have: one MiB over the largest
// file accepted. A body that announces a larger Content-Length is refused
// before any of it is read, as a file over the limit; one that passes it
// while streaming is cut there.
inline constexpr size_t uploadBodyCap = 201 * 1048576;

// GET /api/library: {"folder": manuals folder, "library": {"manuals", "notes"}}.
void handleLibraryList(Site& site, const http::Request& req, http::Response& res);

// POST /api/manuals: a streamed multipart form; text fields first, then the
// file (streamed into the manuals folder), or a "url" field for a link.
std::unique_ptr<http::BodyReader> readManualUpload(Site& site, const http::Request& req, http::Response& res);

// POST /api/manuals/delete?id=…
void handleManualDelete(Site& site, const http::Request& req, http::Response& res);

// POST /api/notes: {"Key": device key, "Text": note}, member names without case.
std::unique_ptr<http::BodyReader> readNote(Site& site, const http::Request& req, http::Response& res);

// POST /api/open-folder: opens the manuals folder in the desktop's file manager.
void handleOpenFolder(Site& site, const http::Request& req, http::Response& res);

// GET /manual/{id}?t=token: the stored file (see serveStoredFile), or a
// redirect to a link. Checks Host and t itself.
void handleManualFile(Site& site, const http::Request& req, http::Response& res);

// A note body's two members; empty when absent or null.
struct Note {
  std::string key;
  std::string text;
};

// The first JSON value of a note body, read as {"Key", "Text"} (member names
// without case); nothing when it cannot be decoded.
std::optional<Note> decodeNote(const std::string& body);
