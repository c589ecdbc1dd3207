#pragma once
// Serving one stored file over HTTP: its type and download name, byte
// ranges (one range, or several as multipart/byteranges), Last-Modified,
// If-Modified-Since, If-Unmodified-Since and If-Range (dates only: no entity
// tags are given out). The file is read as the client takes it, never held
// in memory; its descriptor belongs to the answer from then on.
//
// Thread rule: plain functions without shared state; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/server.h"
#include "platform/files.h"

// (first, last) byte positions as asked: first < 0 asks for the last `last`
// bytes; last < 0 for everything from first on.
using ByteRanges = std::vector<std::pair<int64_t, int64_t>>;

// A Range header value "bytes=a-b, c-, -n"; nothing when it is not of that form.
std::optional<ByteRanges> parseRanges(std::string_view value);

// The asked ranges that overlap a file of `size` bytes, as inclusive
// positions within it; empty when none does.
ByteRanges fitRanges(const ByteRanges& asked, int64_t size);

// Answers the request with the file at `path`. `res` carries the answer's
// Content-Type (and any other headers) already; a file that cannot be opened
// as a regular file is answered 404.
void serveFile(const http::Request& req, http::Response& res, const std::string& path);

// The same for a file opened already (a regular file is checked here; an
// invalid descriptor is answered 404).
void serveOpenFile(const http::Request& req, http::Response& res, OwnedFd fd);

// The type a file is shown inline as, by the lower-case extension of the
// path's last element (.pdf .png .jpg .jpeg .gif .txt .webp); null for any
// other, which is offered as an attachment.
const char* inlineType(const std::string& path);

// Answers with a stored file as a download: Content-Type by inlineType of
// its stored name ("application/octet-stream" for the rest),
// X-Content-Type-Options nosniff, Content-Disposition "inline" or
// "attachment" with `downloadName` as the quoted file name (double quotes and
// control characters removed), then serveOpenFile.
void serveStoredFile(const http::Request& req, http::Response& res, OwnedFd file, const std::string& storedName,
                     const std::string& downloadName);

// An HTTP date (IMF-fixdate) of a time, and the three date forms HTTP reads.
std::string httpDate(time_t t);
std::optional<time_t> parseHTTPDate(const std::string& s);
