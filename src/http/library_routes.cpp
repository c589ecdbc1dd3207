#include "http/library_routes.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "app/app.h"
#include "base/text.h"
#include "http/answer.h"
#include "http/body_guard.h"
#include "http/dispatch.h"
#include "http/fileserve.h"
#include "http/multipart.h"
#include "http/site.h"
#include "manuals/library.h"
#include "net/json_read.h"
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
  std::optional<Result<Manual>> outcome;  // the answer, once decided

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

  bool answered() const { return outcome.has_value(); }
  void answer(Result<Manual> r) { outcome = std::move(r); }
  void fail(const std::string& text) { answer(Status::Error(text)); }

  void endFile(const Status& stream = Status::OK()) {
    answer(up->finish(stream));
    up.reset();
    part = Part::none;
  }

  // Reading the body failed: in the file part that is the copy's error, else the form's.
  void readFailed(const std::string& inFile) {
    if (part == Part::file) endFile(Status::Error(inFile));
    else fail("upload interrupted");
  }

  // The closing delimiter: a file part ends here, or the form was a link.
  void end() {
    endText();
    if (part == Part::file) endFile();
    else answer(lib.addLink(m));
  }

  bool header(const MultipartParser::Part& h) {
    endText();
    if (part == Part::file) {  // the file part has ended: nothing after it is read
      endFile();
      return false;
    }
    std::string file = h.filename.empty() ? "" : baseName(h.filename);
    if (h.name == "file" && !file.empty()) {
      Result<std::unique_ptr<Upload>> begun = lib.beginUpload(file, m);
      if (!begun.ok()) {
        answer(begun.status());
        return false;
      }
      up = std::move(begun).value();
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
    endFile();
    return false;
  }

  bool content(const char* data, size_t n) {
    if (part == Part::text) {
      text.append(data, std::min(n, textFieldMax - std::min(textFieldMax, text.size())));
    } else if (part == Part::file && !up->write(data, n)) {
      endFile();
      return false;
    }
    return true;
  }
};

}  // namespace

std::optional<Note> decodeNote(const std::string& body) {
  std::optional<nlohmann::json> read = readFirstJSON(body);
  if (!read) return std::nullopt;
  const nlohmann::json& v = *read;
  Note note;
  if (v.is_null()) return note;
  if (!v.is_object()) return std::nullopt;
  bool ok = true;
  for (const auto& [k, e] : v.items()) {
    std::string* field = equalFoldASCII(k, "key") ? &note.key : equalFoldASCII(k, "text") ? &note.text : nullptr;
    if (!field || e.is_null()) continue;
    if (!e.is_string()) {
      ok = false;
      continue;
    }
    *field = e.get<std::string>();
  }
  if (!ok) return std::nullopt;
  return note;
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
      if (!form_.answered()) form_.readFailed("request body too large");
      return false;
    }
    if (!parser_.feed(bytes, n) && !form_.answered()) form_.readFailed("upload interrupted");
    if (parser_.finished() && !form_.answered()) form_.end();
    return !form_.answered();
  }

  void end(http::Response& res) override {
    if (!form_.answered()) form_.readFailed("upload interrupted");  // ended without its closing delimiter
    const Result<Manual>& added = *form_.outcome;
    if (!added.ok()) {
      writeError(res, 400, added.status().message());
      return;
    }
    writeJSON(res, manualJSON(*added));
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
    std::optional<Note> note = decodeNote(body_);
    if (!note) {
      writeError(res, 400, "bad note");
      return;
    }
    if (Status saved = lib_.SetNote(note->key, note->text); !saved.ok()) {
      writeError(res, 400, saved.message());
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

// The answer for a stored link: a redirect. Stored links are in normal form
// already; one edited into the index by hand gets its control characters
// escaped, or is not followed.
void redirectToLink(http::Response& res, const std::string& url) {
  std::optional<std::string> to = normalizeLink(url);
  if (!to) {
    writeError(res, 404, "404 page not found");
    return;
  }
  res.status = 302;
  res.set("Location", *to);
}

}  // namespace

void handleLibraryList(Site& site, const http::Request&, http::Response& res) {
  Library& lib = *site.app.lib;
  auto [manuals, notes] = lib.Snapshot();
  writeJSON(res, jsonMap({{"folder", lib.dir()}, {"library", libraryJSON(manuals, notes)}}));
}

std::unique_ptr<http::BodyReader> readManualUpload(Site& site, const http::Request& req, http::Response& res) {
  const std::string boundary = formBoundary(req.header("Content-Type"));
  if (boundary.empty()) {
    writeError(res, 400, "bad upload");
    return nullptr;
  }
  // A body announced past the cap holds a file past the limit: refused
  // before anything is stored, and told so, as the client should not retry.
  std::optional<uint64_t> announced = http::announcedLength(req);
  if (announced && *announced > uploadBodyCap) {
    writeError(res, 400, manualTooLarge);
    return nullptr;
  }
  return std::make_unique<UploadReader>(*site.app.lib, boundary);
}

void handleManualDelete(Site& site, const http::Request& req, http::Response& res) {
  if (Status gone = site.app.lib->Delete(req.param("id")); !gone.ok()) {
    writeError(res, 404, gone.message());
    return;
  }
  writeOK(res);
}

std::unique_ptr<http::BodyReader> readNote(Site& site, const http::Request&, http::Response&) {
  return std::make_unique<NoteReader>(*site.app.lib);
}

void handleOpenFolder(Site& site, const http::Request&, http::Response& res) {
  openFolder(site.app.lib->dir());
  writeOK(res);
}

void handleManualFile(Site& site, const http::Request& req, http::Response& res) {
  if (!hostOK(req) || req.param("t") != site.app.token) {
    writeError(res, 403, "forbidden");
    return;
  }
  std::optional<StoredManual> found = site.app.lib->Get(pathParam(req));
  if (!found) {
    writeError(res, 404, "404 page not found");
    return;
  }
  if (found->manual.File.empty()) {
    redirectToLink(res, found->manual.URL);
    return;
  }
  serveStoredFile(req, res, std::move(found->file), found->manual.File, found->manual.Orig);
}
