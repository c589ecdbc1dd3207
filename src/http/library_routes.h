#pragma once
// Handlers of the library endpoints: listing, uploads and links, deleting,
// notes, opening the manuals folder, and handing out a stored manual.
#include <cstddef>

#include "http/routes.h"

struct App;

// The most bytes an upload request body may have: one MiB over the largest
// file accepted. The server's payload limit is set to this too, so a body
// that announces a larger Content-Length is refused without being kept.
inline constexpr size_t uploadBodyCap = 201 * 1048576;

// GET /api/library: {"folder": manuals folder, "library": {"manuals", "notes"}}.
Handler libraryListHandler(App& app);

// POST /api/manuals: a streamed multipart form; text fields first, then the
// file (streamed into the manuals folder), or a "url" field for a link.
ReaderHandler manualAddHandler(App& app);

// POST /api/manuals/delete?id=…
Handler manualDeleteHandler(App& app);

// POST /api/notes: {"Key": device key, "Text": note}, member names without case.
ReaderHandler noteHandler(App& app);

// POST /api/open-folder: opens the manuals folder in the desktop's file manager.
Handler openFolderHandler(App& app);

// GET /manual/{id}?t=token: the stored file (ranges, Last-Modified,
// conditional requests), or a redirect to a link. Checks Host and t itself.
Handler manualFileHandler(App& app);

// The first JSON value of a note body, read as {"Key", "Text"}; false when it
// cannot be decoded.
bool decodeNote(const std::string& body, std::string& key, std::string& text);
