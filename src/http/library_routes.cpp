#include "http/library_routes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app.h"
#include "http/answer.h"
#include "http/multipart.h"
#include "manuals/library.h"
#include "net/text.h"
#include "net/uuid.h"
#include "platform/platform.h"

namespace {

constexpr size_t textFieldMax = 4096;
constexpr size_t noteBodyMax = 65536;

// Reads the request body as it came, whatever its Content-Type says. httplib
// would run a multipart body through its own form parser; for the duration
// of the read the server's request object is told the body is plain bytes.
bool readRaw(const httplib::Request& req, const httplib::ContentReader& reader, const httplib::ContentReceiver& fn) {
  if (!req.is_multipart_form_data()) return reader(fn);
  auto& headers = const_cast<httplib::Request&>(req).headers;
  auto it = headers.find("Content-Type");
  std::string type = it->second;
  it->second = "application/octet-stream";
  bool ok = reader(fn);
  headers.find("Content-Type")->second = type;
  return ok;
}

// One upload request: the fields read so far, the file being written, and
// the answer once it is decided. After the answer the rest of the body is
// read through without being parsed, so the connection stays in step.
struct UploadForm {
  Library& lib;
  Manual m;
  enum class Part { none, text, file } part = Part::none;
  std::string name, text;
  std::unique_ptr<Upload> up;
  bool answered = false;
  std::string error;  // the answer's text when it failed
  Manual added;

  explicit UploadForm(Library& l) : lib(l) {}

  void endText() {
    if (part != Part::text) return;
    std::string v = trimSpace(text);
    if (name == "scope") m.Scope = v;
    else if (name == "title") m.Title = v;
    else if (name == "label") m.Label = v;
    else if (name == "maker") m.Maker = v;
    else if (name == "model") m.Model = v;
    else if (name == "device") m.Device = v;
    else if (name == "url") m.URL = v;
    part = Part::none;
  }

  void answer(std::pair<Manual, std::string> r) {
    answered = true;
    error = r.second;
    added = std::move(r.first);
  }

  void fail(const std::string& text) { answer({Manual{}, text}); }

  void endFile(const std::string& streamErr) {
    answer(up->finish(streamErr));
    up.reset();
    part = Part::none;
  }

  // Reading the body failed: in the file part that is the copy's error, else the form's.
  void readFailed(const std::string& inFile) {
    if (part == Part::file) endFile(inFile);
    else fail("upload interrupted");
  }

  // The closing delimiter: a file part ends here, or the form was a link.
  void end() {
    endText();
    if (part == Part::file) endFile("");
    else answer(lib.Add("", nullptr, m));
  }

  bool header(const MultipartParser::Part& h) {
    endText();
    if (part == Part::file) {  // the file part has ended: nothing after it is read
      endFile("");
      return false;
    }
    std::string file = h.filename.empty() ? "" : baseName(h.filename);
    if (h.name == "file" && !file.empty()) {
      auto [u, err] = lib.beginUpload(file, m);
      if (!u) {
        fail(err);
        return false;
      }
      up = std::move(u);
      part = Part::file;
      return true;
    }
    part = Part::text;
    name = h.name;
    text.clear();
    return true;
  }

  // A part's content has ended: the file part is complete, and nothing after it is read.
  bool partEnded() {
    if (part != Part::file) return true;
    endFile("");
    return false;
  }

  bool content(const char* data, size_t n) {
    if (part == Part::text) {
      text.append(data, std::min(n, textFieldMax - std::min(textFieldMax, text.size())));
    } else if (part == Part::file && !up->write(data, n)) {
      endFile("");
      return false;
    }
    return true;
  }
};

// --- serving a stored file ---

std::string httpDate(time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The three date forms of HTTP; false when the text is none of them.
bool parseHTTPDate(const std::string& s, time_t& out) {
  for (const char* f : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    struct tm tm {};
    const char* end = strptime(s.c_str(), f, &tm);
    if (end && *end == '\0') {
      out = timegm(&tm);
      return true;
    }
  }
  return false;
}

// The stored name as the quoted file name of Content-Disposition: double
// quotes removed, and control characters too, so that the header stays one
// whole line whatever the index holds.
std::string dispositionName(const std::string& orig) {
  std::string name = withoutControls(orig);
  name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
  return name;
}

const char* inlineType(const std::string& ext) {
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".webp") return "image/webp";
  return nullptr;
}

// Byte ranges as inclusive pairs within a file of `size` bytes. Ranges that
// do not overlap the file are dropped; false when none is left.
bool fitRanges(const httplib::Ranges& in, int64_t size, httplib::Ranges& out) {
  out.clear();
  for (auto [first, last] : in) {
    if (first < 0) {  // suffix: the last `last` bytes
      if (last <= 0 || size == 0) continue;
      int64_t n = std::min<int64_t>(last, size);
      out.push_back({static_cast<ssize_t>(size - n), static_cast<ssize_t>(size - 1)});
      continue;
    }
    if (first >= size) continue;
    int64_t end = (last < 0 || last >= size) ? size - 1 : last;
    if (end < first) continue;
    out.push_back({first, static_cast<ssize_t>(end)});
  }
  return !out.empty();
}

// Several ranges: one multipart/byteranges body, streamed from the file.
void serveRanges(httplib::Response& res, std::shared_ptr<int> file, int64_t size, const std::string& contentType,
                 const httplib::Ranges& ranges) {
  struct Segment {
    std::string text;  // literal text, or else a slice of the file
    int64_t off = 0, len = 0;
  };
  std::string boundary = uuid4();
  boundary.erase(std::remove(boundary.begin(), boundary.end(), '-'), boundary.end());
  auto segs = std::make_shared<std::vector<Segment>>();
  int64_t total = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    auto [a, b] = ranges[i];
    std::string head = (i ? "\r\n--" : "--") + boundary + "\r\nContent-Range: bytes " + std::to_string(a) + "-" +
                       std::to_string(b) + "/" + std::to_string(size) + "\r\nContent-Type: " + contentType + "\r\n\r\n";
    segs->push_back({head, 0, static_cast<int64_t>(head.size())});
    segs->push_back({"", a, b - a + 1});
  }
  std::string tail = "\r\n--" + boundary + "--\r\n";
  segs->push_back({tail, 0, static_cast<int64_t>(tail.size())});
  for (const auto& sg : *segs) total += sg.len;
  res.status = 206;
  res.set_content_provider(
      static_cast<size_t>(total), ("multipart/byteranges; boundary=" + boundary).c_str(),
      [file, segs](size_t offset, size_t, httplib::DataSink& sink) {
        int64_t at = static_cast<int64_t>(offset);
        for (const auto& sg : *segs) {
          if (at >= sg.len) {
            at -= sg.len;
            continue;
          }
          if (!sg.text.empty()) return sink.write(sg.text.data() + at, static_cast<size_t>(sg.len - at));
          char buf[64 * 1024];
          size_t want = static_cast<size_t>(std::min<int64_t>(sg.len - at, static_cast<int64_t>(sizeof buf)));
          ssize_t n = ::pread(*file, buf, want, static_cast<off_t>(sg.off + at));
          if (n <= 0) return false;
          return sink.write(buf, static_cast<size_t>(n));
        }
        return false;
      },
      [file](bool) {});
}

void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    const_cast<httplib::Request&>(req).ranges.clear();
    res.headers.erase("Content-Disposition");
    writeError(res, 404, "404 page not found");
    return;
  }
  auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  const int64_t size = st.st_size;
  const time_t mtime = st.st_mtime;
  // httplib applies the request's ranges to whatever is answered; the
  // decisions below rewrite them in place, on the server's own request object.
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  std::string contentType = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  res.set_header("Last-Modified", httpDate(mtime));
  res.set_header("Accept-Ranges", "bytes");

  time_t when = 0;
  if (req.has_header("If-Unmodified-Since") && parseHTTPDate(req.get_header_value("If-Unmodified-Since"), when) &&
      mtime > when) {
    ranges.clear();
    res.status = 412;
    return;
  }
  if (!req.has_header("If-None-Match") && req.has_header("If-Modified-Since") &&
      parseHTTPDate(req.get_header_value("If-Modified-Since"), when) && mtime <= when) {
    ranges.clear();
    res.status = 304;
    return;
  }

  bool useRanges = !ranges.empty();
  if (useRanges && req.has_header("If-Range")) {
    // Only a date can match: these answers carry no entity tag.
    std::string ir = req.get_header_value("If-Range");
    useRanges = parseHTTPDate(ir, when) && when == mtime;
  }
  if (useRanges) {
    httplib::Ranges fitted;
    if (!fitRanges(ranges, size, fitted)) {
      ranges.clear();
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      res.headers.erase("Content-Disposition");
      writeError(res, 416, "invalid range: failed to overlap");
      return;
    }
    int64_t total = 0;
    for (auto [a, b] : fitted) total += b - a + 1;
    if (total > size) fitted.clear();  // overlapping ranges asking for more than the file: send it whole
    if (fitted.size() > 1) {
      ranges.clear();
      serveRanges(res, file, size, contentType, fitted);
      return;
    }
    ranges = fitted;
  } else {
    ranges.clear();
  }
  res.status = ranges.empty() ? 200 : 206;
  if (size == 0) {  // a provider of no bytes would be sent without any length
    res.set_content(std::string(), contentType);
    return;
  }
  res.set_content_provider(
      static_cast<size_t>(size), contentType.c_str(),
      [file](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[64 * 1024];
        ssize_t n = ::pread(*file, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
        if (n <= 0) return false;
        return sink.write(buf, static_cast<size_t>(n));
      },
      [file](bool) {});
}

}  // namespace

bool decodeNote(const std::string& body, std::string& key, std::string& text) {
  key.clear();
  text.clear();
  nlohmann::json v;
  try {
    std::istringstream in(body);
    in >> v;  // the first value; what follows it is not looked at
  } catch (const std::exception&) {
    return false;
  }
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  bool ok = true;
  for (const auto& [k, e] : v.items()) {
    std::string* field = equalFoldASCII(k, "key") ? &key : equalFoldASCII(k, "text") ? &text : nullptr;
    if (!field || e.is_null()) continue;
    if (!e.is_string()) {
      ok = false;
      continue;
    }
    *field = e.get<std::string>();
  }
  return ok;
}

Handler libraryListHandler(App& app) {
  return [&app](const httplib::Request&, httplib::Response& res) {
    auto [manuals, notes] = app.lib->Snapshot();
    writeJSON(res, jsonMap({{"folder", app.lib->dir}, {"library", libraryJSON(manuals, notes)}}));
  };
}

ReaderHandler manualAddHandler(App& app) {
  return [&app](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const std::string boundary = formBoundary(req.get_header_value("Content-Type"));
    uint64_t seen = 0;
    if (boundary.empty()) {
      readRaw(req, reader, [&](const char*, size_t n) { return (seen += n) <= uploadBodyCap; });
      writeError(res, 400, "bad upload");
      return;
    }
    UploadForm form(*app.lib);
    MultipartParser parser(
        boundary, [&](const MultipartParser::Part& p) { return form.header(p); },
        [&](const char* data, size_t n) { return form.content(data, n); }, [&] { return form.partEnded(); });
    readRaw(req, reader, [&](const char* data, size_t n) {
      seen += n;
      if (seen > uploadBodyCap) {  // reading past the cap fails
        if (!form.answered) form.readFailed("request body too large");
        return false;
      }
      if (form.answered) return true;
      if (!parser.feed(data, n) && !form.answered) form.readFailed("upload interrupted");
      if (parser.finished() && !form.answered) form.end();
      return true;
    });
    if (!form.answered) form.readFailed("upload interrupted");  // the body broke off, or ended without closing
    if (!form.error.empty()) {
      writeError(res, 400, form.error);
      return;
    }
    writeJSON(res, manualJSON(form.added));
  };
}

Handler manualDeleteHandler(App& app) {
  return [&app](const httplib::Request& req, httplib::Response& res) {
    std::string err = app.lib->Delete(req.get_param_value("id"));
    if (!err.empty()) {
      writeError(res, 404, err);
      return;
    }
    writeOK(res);
  };
}

ReaderHandler noteHandler(App& app) {
  return [&app](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    size_t seen = 0;
    readRaw(req, reader, [&](const char* data, size_t n) {
      if (body.size() < noteBodyMax) body.append(data, std::min(n, noteBodyMax - body.size()));
      return (seen += n) <= uploadBodyCap;  // the rest is read through, to keep the connection in step
    });
    std::string key, text;
    if (!decodeNote(body, key, text)) {
      writeError(res, 400, "bad note");
      return;
    }
    std::string err = app.lib->SetNote(key, text);
    if (!err.empty()) {
      writeError(res, 400, err);
      return;
    }
    writeOK(res);
  };
}

Handler openFolderHandler(App& app) {
  return [&app](const httplib::Request&, httplib::Response& res) {
    openFolder(app.lib->dir);
    writeOK(res);
  };
}

Handler manualFileHandler(App& app) {
  return [&app](const httplib::Request& req, httplib::Response& res) {
    if (!hostOK(req) || req.get_param_value("t") != app.token) {
      const_cast<httplib::Request&>(req).ranges.clear();
      writeError(res, 403, "forbidden");
      return;
    }
    Library::Found f = app.lib->Get(pathParam(req));
    if (!f.found) {
      const_cast<httplib::Request&>(req).ranges.clear();
      writeError(res, 404, "404 page not found");
      return;
    }
    if (f.path.empty()) {
      const_cast<httplib::Request&>(req).ranges.clear();
      // Stored links are in normal form already; one edited into the index
      // by hand gets its control characters escaped, or is not followed.
      std::optional<std::string> to = normalizeLink(f.manual.URL);
      if (!to) {
        writeError(res, 404, "404 page not found");
        return;
      }
      res.status = 302;
      res.set_header("Location", *to);
      return;
    }
    std::string ext;
    size_t dot = f.manual.File.rfind('.');
    if (dot != std::string::npos) {
      ext = f.manual.File.substr(dot);
      for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    const char* type = inlineType(ext);
    res.set_header("Content-Type", type ? type : "application/octet-stream");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Disposition", std::string(type ? "inline" : "attachment") + "; filename=\"" +
                                              dispositionName(f.manual.Orig) + "\"");
    serveFile(req, res, f.path);
  };
}
