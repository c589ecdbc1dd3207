#include "http/fileserve.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include "http/answer.h"
#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "base/text.h"

namespace {

// A decimal number of at most 18 digits (no sign), or -1.
int64_t decimal(std::string_view s) {
  if (s.empty() || s.size() > 18) return -1;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// One open file, closed when the last holder lets go.
using SharedFile = std::shared_ptr<const OwnedFd>;

SharedFile shareFile(OwnedFd fd) { return std::make_shared<const OwnedFd>(std::move(fd)); }

// One piece of a multipart/byteranges body: literal text, or else a slice of the file.
struct Segment {
  std::string text;
  int64_t off = 0, len = 0;
};
using Segments = std::vector<Segment>;

// The body's pieces: each range's part head and slice, then the closing delimiter.
Segments byteRangeSegments(const ByteRanges& ranges, int64_t size, const std::string& contentType,
                           const std::string& boundary) {
  Segments segs;
  for (size_t i = 0; i < ranges.size(); ++i) {
    auto [a, b] = ranges[i];
    std::string head = (i ? "\r\n--" : "--") + boundary + "\r\nContent-Range: bytes " + std::to_string(a) + "-" +
                       std::to_string(b) + "/" + std::to_string(size) + "\r\nContent-Type: " + contentType + "\r\n\r\n";
    segs.push_back({head, 0, static_cast<int64_t>(head.size())});
    segs.push_back({"", a, b - a + 1});
  }
  std::string tail = "\r\n--" + boundary + "--\r\n";
  segs.push_back({tail, 0, static_cast<int64_t>(tail.size())});
  return segs;
}

// Fills buf from the pieces at position `pos` of the body.
long long readSegments(const Segments& segs, int fd, uint64_t pos, char* buf, size_t max) {
  int64_t at = static_cast<int64_t>(pos);
  for (const auto& sg : segs) {
    if (at >= sg.len) {
      at -= sg.len;
      continue;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(sg.len - at, static_cast<int64_t>(max)));
    if (!sg.text.empty()) {
      std::copy_n(sg.text.data() + at, want, buf);
      return static_cast<long long>(want);
    }
    long long n = readAt(fd, buf, want, sg.off + at);
    return n > 0 ? n : -1;
  }
  return 0;
}

// Several ranges: one multipart/byteranges body, read from the file as it is sent.
void serveRanges(http::Response& res, SharedFile file, int64_t size, const std::string& contentType,
                 const ByteRanges& ranges) {
  std::string boundary = uuid4();
  boundary.erase(std::remove(boundary.begin(), boundary.end(), '-'), boundary.end());
  auto segs = std::make_shared<const Segments>(byteRangeSegments(ranges, size, contentType, boundary));
  int64_t total = 0;
  for (const auto& sg : *segs) total += sg.len;
  res.status = 206;
  res.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  res.stream(static_cast<uint64_t>(total), [file, segs](uint64_t pos, char* buf, size_t max) {
    return readSegments(*segs, file->get(), pos, buf, max);
  });
}

// A conditional request answered without the file: 412 or 304; 0 otherwise.
int conditionalStatus(const http::Request& req, time_t mtime) {
  if (req.hasHeader("If-Unmodified-Since")) {
    auto when = parseHTTPDate(req.header("If-Unmodified-Since"));
    if (when && mtime > *when) return 412;
  }
  if (!req.hasHeader("If-None-Match") && req.hasHeader("If-Modified-Since")) {
    auto when = parseHTTPDate(req.header("If-Modified-Since"));
    if (when && mtime <= *when) return 304;
  }
  return 0;
}

// The ranges the request asks for and may have: none when it asks for none,
// when If-Range does not hold, or when the header cannot be read.
ByteRanges askedRanges(const http::Request& req, time_t mtime) {
  if (!req.hasHeader("Range")) return {};
  if (req.hasHeader("If-Range")) {
    // Only a date can match: these answers carry no entity tag.
    auto when = parseHTTPDate(req.header("If-Range"));
    if (!when || *when != mtime) return {};
  }
  return parseRanges(req.header("Range")).value_or(ByteRanges{});
}

}  // namespace

std::optional<ByteRanges> parseRanges(std::string_view value) {
  value = trimLWS(value);
  if (value.substr(0, 6) != "bytes=") return std::nullopt;
  value.remove_prefix(6);
  ByteRanges out;
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view spec = trimLWS(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (spec.empty()) continue;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = trimLWS(spec.substr(0, dash)), b = trimLWS(spec.substr(dash + 1));
    if (a.empty()) {
      int64_t n = decimal(b);
      if (n < 0) return std::nullopt;
      out.push_back({-1, n});
      continue;
    }
    int64_t first = decimal(a), last = b.empty() ? -1 : decimal(b);
    if (first < 0 || (!b.empty() && (last < 0 || last < first))) return std::nullopt;
    out.push_back({first, last});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

ByteRanges fitRanges(const ByteRanges& asked, int64_t size) {
  ByteRanges out;
  for (auto [first, last] : asked) {
    if (first < 0) {  // suffix: the last `last` bytes
      if (last <= 0 || size == 0) continue;
      int64_t n = std::min<int64_t>(last, size);
      out.push_back({size - n, size - 1});
      continue;
    }
    if (first >= size) continue;
    out.push_back({first, (last < 0 || last >= size) ? size - 1 : last});
  }
  return out;
}

namespace {

// A regular file opened for serving: never through a link, never blocking on a FIFO.
struct OpenFile {
  OwnedFd fd;
  int64_t size = 0;
  time_t mtime = 0;
};

std::optional<OpenFile> regularFile(OwnedFd fd) {
  std::optional<FileInfo> info = fd.valid() ? fileInfo(fd.get()) : std::nullopt;
  if (!info || !info->regular) return std::nullopt;
  return OpenFile{std::move(fd), info->size, static_cast<time_t>(info->mtime)};
}

void answerMissing(http::Response& res) {
  res.erase("Content-Disposition");
  writeError(res, 404, "404 page not found");
}

void answerUnsatisfiable(http::Response& res, int64_t size) {
  res.set("Content-Range", "bytes */" + std::to_string(size));
  res.erase("Content-Disposition");
  writeError(res, 416, "invalid range: failed to overlap");
}

// The ranges to send: none for the whole file, which is also what ranges
// that overlap into more bytes than the file has get.
ByteRanges rangesToSend(ByteRanges fitted, int64_t size) {
  int64_t total = 0;
  for (auto [a, b] : fitted) total += b - a + 1;
  if (total > size) fitted.clear();
  return fitted;
}

// The whole file (200) or one range of it (206).
void serveOne(http::Response& res, OpenFile file, const ByteRanges& ranges) {
  res.status = 200;
  int64_t from = 0, length = file.size;
  if (ranges.size() == 1) {
    res.status = 206;
    from = ranges[0].first;
    length = ranges[0].second - from + 1;
    res.set("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(ranges[0].second) + "/" +
                                 std::to_string(file.size));
  }
  if (length == 0) {  // nothing to read: an empty body with its length
    res.body.clear();
    return;
  }
  res.file(file.fd.release(), static_cast<uint64_t>(from), static_cast<uint64_t>(length));
}

}  // namespace

void serveFile(const http::Request& req, http::Response& res, const std::string& path) {
  serveOpenFile(req, res, openForReading(path));
}

void serveOpenFile(const http::Request& req, http::Response& res, OwnedFd fd) {
  std::optional<OpenFile> file = regularFile(std::move(fd));
  if (!file) {
    answerMissing(res);
    return;
  }
  const std::string contentType = res.get("Content-Type");
  res.set("Last-Modified", httpDate(file->mtime));
  res.set("Accept-Ranges", "bytes");
  if (int status = conditionalStatus(req, file->mtime)) {
    res.erase("Content-Type");
    res.status = status;
    return;
  }
  const ByteRanges asked = askedRanges(req, file->mtime);
  const ByteRanges fitted = fitRanges(asked, file->size);
  if (!asked.empty() && fitted.empty()) {
    answerUnsatisfiable(res, file->size);
    return;
  }
  const ByteRanges ranges = rangesToSend(fitted, file->size);
  if (ranges.size() > 1) {
    serveRanges(res, shareFile(std::move(file->fd)), file->size, contentType, ranges);
    return;
  }
  serveOne(res, std::move(*file), ranges);
}

namespace {

// The stored name as the quoted file name of Content-Disposition: double
// quotes removed, and control characters too, so that the header stays one
// whole line whatever the index holds.
std::string dispositionName(const std::string& orig) {
  std::string name = withoutControls(orig);
  name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
  return name;
}

// The lower-case extension of the path's last element, with its dot.
std::string extensionLower(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return lowerASCII(path.substr(dot));
}

}  // namespace

const char* inlineType(const std::string& path) {
  const std::string ext = extensionLower(path);
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".webp") return "image/webp";
  return nullptr;
}

void serveStoredFile(const http::Request& req, http::Response& res, OwnedFd file, const std::string& storedName,
                     const std::string& downloadName) {
  const char* type = inlineType(storedName);
  res.set("Content-Type", type ? type : "application/octet-stream");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Content-Disposition",
          std::string(type ? "inline" : "attachment") + "; filename=\"" + dispositionName(downloadName) + "\"");
  serveOpenFile(req, res, std::move(file));
}

std::string httpDate(time_t t) {
  std::tm tm = utcCalendar(t).value_or(std::tm{});
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<time_t> parseHTTPDate(const std::string& s) {
  for (const char* f : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    if (std::optional<std::tm> tm = parseCalendar(s, f)) return fromUTCCalendar(*tm);
  }
  return std::nullopt;
}
