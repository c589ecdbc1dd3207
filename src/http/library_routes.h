#pragma once
// Handlers of the library endpoints: listing, uploads and links, deleting,
// notes, opening the manuals folder, and handing out a stored manual.
#include <cstddef>
#include <string>

#include "http/server.h"

struct App;

// The most bytes an upload request body may have: one MiB over the largest
// file accepted. A body that announces a larger Content-Length is refused
// before any of it is read; one that passes it while streaming is cut there.
inline constexpr size_t uploadBodyCap = 201 * 1048576;

// GET /api/library: {"folder": manuals folder, "library": {"manuals", "notes"}}.
http::Handler libraryListHandler(App& app);

// POST /api/manuals: a streamed multipart form; text fields first, then the
// file (streamed into the manuals folder), or a "url" field for a link.
http::ReaderFactory manualAddReader(App& app);

// POST /api/manuals/delete?id=…
http::Handler manualDeleteHandler(App& app);

// POST /api/notes: {"Key": device key, "Text": note}, member names without case.
http::ReaderFactory noteReader(App& app);

// POST /api/open-folder: opens the manuals folder in the desktop's file manager.
http::Handler openFolderHandler(App& app);

// GET /manual/{id}?t=token: the stored file (ranges, Last-Modified,
// conditional requests), or a redirect to a link. Checks Host and t itself.
http::Handler manualFileHandler(App& app);

// The first JSON value of a note body, read as {"Key", "Text"}; false when it
// cannot be decoded.
bool decodeNote(const std::string& body, std::string& key, std::string& text);
