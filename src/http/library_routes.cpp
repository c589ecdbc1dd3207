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

#include "app/app.h"
#include "http/answer.h"
#include "http/fileserve.h"
#include "http/multipart.h"
#include "http/routes.h"
#include "manuals/library.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/platform.h"

namespace {

constexpr size_t textFieldMax = 4096;
constexpr size_t noteBodyMax = 65536;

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

namespace {

// The body of POST /api/manuals, read as a multipart form as it arrives.
class UploadReader : public http::BodyReader {
 public:
  UploadReader(Library& lib, const std::string& boundary)
      : form_(lib),
        parser_(
            boundary, [this](const MultipartParser::Part& p) { return form_.header(p); },
            [this](const char* data, size_t n) { return form_.content(data, n); },
            [this] { return form_.partEnded(); }) {}

  bool data(const char* bytes, size_t n) override {
    seen_ += n;
    if (seen_ > uploadBodyCap) {  // the whole body counts, wherever the cap is passed
      if (!form_.answered) form_.readFailed("request body too large");
      return false;
    }
    if (!parser_.feed(bytes, n) && !form_.answered) form_.readFailed("upload interrupted");
    if (parser_.finished() && !form_.answered) form_.end();
    return !form_.answered;
  }

  void end(http::Response& res) override {
    if (!form_.answered) form_.readFailed("upload interrupted");  // ended without its closing delimiter
    if (!form_.error.empty()) {
      writeError(res, 400, form_.error);
      return;
    }
    writeJSON(res, manualJSON(form_.added));
  }

  // The body broke off: an upload not yet complete is removed, and the
  // client is told so (or what was decided before the break).
  void broken(http::Response& res) override { end(res); }

 private:
  UploadForm form_;
  MultipartParser parser_;
  uint64_t seen_ = 0;
};

// The first noteBodyMax bytes of a note body; the rest is not kept.
class NoteReader : public http::BodyReader {
 public:
  explicit NoteReader(Library& lib) : lib_(lib) {}

  bool data(const char* bytes, size_t n) override {
    body_.append(bytes, std::min(n, noteBodyMax - body_.size()));
    return body_.size() < noteBodyMax;
  }

  void end(http::Response& res) override {
    std::string key, text;
    if (!decodeNote(body_, key, text)) {
      writeError(res, 400, "bad note");
      return;
    }
    std::string err = lib_.SetNote(key, text);
    if (!err.empty()) {
      writeError(res, 400, err);
      return;
    }
    writeOK(res);
  }

  // A note cut short is not saved.
  void broken(http::Response& res) override { writeError(res, 400, "bad note"); }

 private:
  Library& lib_;
  std::string body_;
};

// The announced body length, or -1 when none is announced.
long long announcedLength(const http::Request& req) {
  std::string v = req.header("Content-Length");
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(v);
}

// The lower-case extension of a stored file name, with its dot.
std::string extensionLower(const std::string& file) {
  size_t dot = file.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = file.substr(dot);
  ext = lowerASCII(ext);
  return ext;
}

}  // namespace

http::Handler libraryListHandler(App& app) {
  return [&app](const http::Request&, http::Response& res) {
    auto [manuals, notes] = app.lib->Snapshot();
    writeJSON(res, jsonMap({{"folder", app.lib->dir}, {"library", libraryJSON(manuals, notes)}}));
  };
}

http::ReaderFactory manualAddReader(App& app) {
  return [&app](const http::Request& req, http::Response& res) -> std::unique_ptr<http::BodyReader> {
    const std::string boundary = formBoundary(req.header("Content-Type"));
    if (boundary.empty()) {
      writeError(res, 400, "bad upload");
      return nullptr;
    }
    long long announced = announcedLength(req);
    if (announced >= 0 && static_cast<unsigned long long>(announced) > uploadBodyCap) {
      writeError(res, 400, "upload interrupted");  // refused before anything is stored
      return nullptr;
    }
    return std::make_unique<UploadReader>(*app.lib, boundary);
  };
}

http::Handler manualDeleteHandler(App& app) {
  return [&app](const http::Request& req, http::Response& res) {
    std::string err = app.lib->Delete(req.param("id"));
    if (!err.empty()) {
      writeError(res, 404, err);
      return;
    }
    writeOK(res);
  };
}

http::ReaderFactory noteReader(App& app) {
  return [&app](const http::Request&, http::Response&) -> std::unique_ptr<http::BodyReader> {
    return std::make_unique<NoteReader>(*app.lib);
  };
}

http::Handler openFolderHandler(App& app) {
  return [&app](const http::Request&, http::Response& res) {
    openFolder(app.lib->dir);
    writeOK(res);
  };
}

http::Handler manualFileHandler(App& app) {
  return [&app](const http::Request& req, http::Response& res) {
    if (!hostOK(req) || req.param("t") != app.token) {
      writeError(res, 403, "forbidden");
      return;
    }
    Library::Found f = app.lib->Get(pathParam(req));
    if (!f.found) {
      writeError(res, 404, "404 page not found");
      return;
    }
    if (f.path.empty()) {
      // Stored links are in normal form already; one edited into the index
      // by hand gets its control characters escaped, or is not followed.
      std::optional<std::string> to = normalizeLink(f.manual.URL);
      if (!to) {
        writeError(res, 404, "404 page not found");
        return;
      }
      res.status = 302;
      res.set("Location", *to);
      return;
    }
    const char* type = inlineType(extensionLower(f.manual.File));
    res.set("Content-Type", type ? type : "application/octet-stream");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Disposition",
            std::string(type ? "inline" : "attachment") + "; filename=\"" + dispositionName(f.manual.Orig) + "\"");
    serveFile(req, res, f.path);
  };
}
