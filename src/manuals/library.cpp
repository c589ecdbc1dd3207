#include "manuals/library.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <re2/re2.h>
#include <uriparser/Uri.h>

#include "platform/calendar.h"
#include "platform/uuid.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "base/text.h"

namespace {

// An index larger than this is treated as unreadable: reading it whole would
// cost more memory than any real library needs.
constexpr size_t maxIndexBytes = 64LL * 1048576;
constexpr size_t maxNoteBytes = 20000;
constexpr size_t uploadWriteBuffer = 256 * 1024;

// A failed system call on a path, in the words the user reads: "open PATH: no such file or directory".
Status sysErr(const std::string& op, const std::string& path, int err) {
  return Status::Error(op + " " + path + ": " + systemErrorText(err));
}

std::string today() {
  std::tm tm = localCalendar(time(nullptr)).value_or(std::tm{});
  char buf[16];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// From the last "." to the end, unless a "/" follows it.
std::string extensionOf(const std::string& name) {
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/') break;
    if (name[i] == '.') return name.substr(i);
  }
  return "";
}

bool storableExtension(const std::string& ext) {
  if (ext.size() < 2 || ext.size() > 6 || ext[0] != '.') return false;
  for (size_t i = 1; i < ext.size(); ++i) {
    char c = ext[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A stored file name must stay inside the manuals folder.
bool plainFileName(const std::string& f) {
  return f != "." && f != ".." && f.find('/') == std::string::npos && f.find('\0') == std::string::npos;
}

// --- leftovers of uploads ---

// Opens a leftover upload file in `folder` for removing or renaming: a
// regular file, never reached through a link, that no running upload holds
// locked. The descriptor holds the lock; invalid when the file is not one to take.
OwnedFd claimLeftover(const Folder& folder, const std::string& name) {
  OwnedFd fd = folder.openRegular(name);
  if (fd.valid() && !lockExclusiveNow(fd.get())) fd.reset();
  return fd;
}

// --- reading the index ---

void readString(const nlohmann::json& v, std::string& out) {
  if (v.is_string()) out = v.get<std::string>();
}

bool readManual(const nlohmann::json& v, Manual& m) {
  if (!v.is_object()) return false;
  for (const auto& [k, e] : v.items()) {
    if (equalFoldASCII(k, "id")) readString(e, m.ID);
    else if (equalFoldASCII(k, "title")) readString(e, m.Title);
    else if (equalFoldASCII(k, "scope")) readString(e, m.Scope);
    else if (equalFoldASCII(k, "maker")) readString(e, m.Maker);
    else if (equalFoldASCII(k, "model")) readString(e, m.Model);
    else if (equalFoldASCII(k, "device")) readString(e, m.Device);
    else if (equalFoldASCII(k, "label")) readString(e, m.Label);
    else if (equalFoldASCII(k, "file")) readString(e, m.File);
    else if (equalFoldASCII(k, "orig")) readString(e, m.Orig);
    else if (equalFoldASCII(k, "url")) readString(e, m.URL);
    else if (equalFoldASCII(k, "added")) readString(e, m.Added);
    else if (equalFoldASCII(k, "size")) {
      if (e.is_number_integer() && !(e.is_number_unsigned() && e.get<uint64_t>() > INT64_MAX))
        m.Size = e.get<int64_t>();
    }
  }
  // An entry without an id cannot be reached, and a file outside the folder must never be.
  return !m.ID.empty() && (m.File.empty() || plainFileName(m.File));
}

}  // namespace


std::string baseName(const std::string& path) {
  if (path.empty()) return ".";
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

Json manualJSON(const Manual& m) {
  Json j = Json::object();
  j["id"] = m.ID;
  j["title"] = m.Title;
  j["scope"] = m.Scope;
  if (!m.Maker.empty()) j["maker"] = m.Maker;
  if (!m.Model.empty()) j["model"] = m.Model;
  if (!m.Device.empty()) j["device"] = m.Device;
  if (!m.Label.empty()) j["label"] = m.Label;
  if (!m.File.empty()) j["file"] = m.File;
  if (!m.Orig.empty()) j["orig"] = m.Orig;
  if (m.Size != 0) j["size"] = m.Size;
  if (!m.URL.empty()) j["url"] = m.URL;
  j["added"] = m.Added;
  return j;
}

Json libraryJSON(const std::optional<std::vector<Manual>>& manuals,
                 const std::map<std::string, std::string>& notes) {
  Json doc = Json::object();
  if (manuals && !manuals->empty()) {
    Json list = Json::array();
    for (const Manual& m : *manuals) list.push_back(manualJSON(m));
    doc["manuals"] = std::move(list);
  } else {
    doc["manuals"] = nullptr;
  }
  std::map<std::string, Json> n(notes.begin(), notes.end());
  doc["notes"] = jsonMap(n);
  return doc;
}

LibraryDoc parseLibraryDoc(std::string_view text) {
  LibraryDoc doc;
  nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!root.is_object()) return doc;
  for (const auto& [k, v] : root.items()) {
    if (equalFoldASCII(k, "manuals")) {
      if (v.is_null()) doc.Manuals.clear();
      if (!v.is_array()) continue;
      doc.Manuals.clear();
      for (const auto& e : v) {
        Manual m;
        if (readManual(e, m)) doc.Manuals.push_back(std::move(m));
      }
    } else if (equalFoldASCII(k, "notes")) {
      if (v.is_null()) doc.Notes.clear();
      if (!v.is_object()) continue;
      doc.Notes.clear();
      for (const auto& [key, note] : v.items())
        if (!key.empty() && note.is_string() && !note.get_ref<const std::string&>().empty())
          doc.Notes[key] = note.get<std::string>();
    }
  }
  return doc;
}

std::string encodeLibraryDoc(const LibraryDoc& doc) {
  return encodeJSONIndent(libraryJSON(doc.Manuals, doc.Notes), "  ");
}

std::optional<std::string> normalizeLink(std::string_view raw, std::string* host) {
  const std::string t = trimSpace(raw);
  // Where the authority sits, so that brackets there (IPv6 hosts) stay as they are.
  size_t authStart = std::string::npos, authEnd = std::string::npos;
  size_t colon = t.find(':');
  if (colon != std::string::npos && t.find_first_of("/?#") > colon && t.compare(colon + 1, 2, "//") == 0) {
    authStart = colon + 3;
    authEnd = t.find_first_of("/?#", authStart);
    if (authEnd == std::string::npos) authEnd = t.size();
  }
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  bool sawFragment = false;
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    bool inAuthority = authStart != std::string::npos && i >= authStart && i < authEnd;
    bool escape = c <= 0x20 || c >= 0x7f || strchr("\"<>\\^`{|}", c) != nullptr;
    if (c == '%' && !(i + 2 < t.size() && isHex(t[i + 1]) && isHex(t[i + 2]))) escape = true;
    if (c == '#') {
      if (sawFragment) escape = true;
      sawFragment = true;
    }
    if ((c == '[' || c == ']') && !inAuthority) escape = true;
    if (escape) {
      s += '%';
      s += hex[c >> 4];
      s += hex[c & 15];
    } else {
      s += static_cast<char>(c);
    }
  }
  if (authStart == std::string::npos) return std::nullopt;

  UriUriA uri;
  const char* errorPos = nullptr;
  if (uriParseSingleUriA(&uri, s.c_str(), &errorPos) != URI_SUCCESS) return std::nullopt;
  std::string scheme = uri.scheme.first ? std::string(uri.scheme.first, uri.scheme.afterLast) : "";
  bool hasHost = uri.hostText.first && uri.hostText.afterLast > uri.hostText.first;
  uriFreeUriMembersA(&uri);
  scheme = lowerASCII(scheme);
  if ((scheme != "http" && scheme != "https") || !hasHost) return std::nullopt;

  // Escaping never touches the scheme or the "://", so the authority moved only by its own escapes.
  size_t sAuth = scheme.size() + 3;
  size_t sEnd = s.find_first_of("/?#", sAuth);
  if (sEnd == std::string::npos) sEnd = s.size();
  std::string authority = s.substr(sAuth, sEnd - sAuth);
  size_t at = authority.rfind('@');
  if (host) *host = at == std::string::npos ? authority : authority.substr(at + 1);
  return scheme + s.substr(scheme.size());
}

// --- Upload ---

Upload::Upload(Library& lib, Manual m, Folder folder, std::string name, OwnedFd fd)
    : lib_(lib), m_(std::move(m)), folder_(std::move(folder)), name_(std::move(name)), fd_(std::move(fd)) {
  pending_.reserve(uploadWriteBuffer);  // once, so that the buffer never grows by doubling
}

Upload::~Upload() {
  if (!finished_) discard();
}

void Upload::discard() {
  fd_.reset();
  folder_.remove(name_);
  finished_ = true;
}

bool Upload::write(const char* data, size_t n) {
  if (!err_.empty() || finished_) return false;
  if (size_ + static_cast<int64_t>(n) > maxManualBytes) {
    err_ = manualTooLarge;
    return false;
  }
  size_ += static_cast<int64_t>(n);
  if (pending_.size() + n <= uploadWriteBuffer) {
    pending_.append(data, n);
    return true;
  }
  if (!flush()) return false;
  if (n >= uploadWriteBuffer) {
    if (!writeAll(fd_.get(), data, n)) {
      err_ = sysErr("write", joinPath(folder_.path(), name_), errno).message();
      return false;
    }
    return true;
  }
  pending_.append(data, n);
  return true;
}

bool Upload::flush() {
  if (pending_.empty()) return true;
  if (!writeAll(fd_.get(), pending_.data(), pending_.size())) {
    err_ = sysErr("write", joinPath(folder_.path(), name_), errno).message();
    return false;
  }
  pending_.clear();
  return true;
}

int64_t Upload::written() const { return size_; }

Result<Manual> Upload::finish(const Status& stream) {
  if (finished_) return Status::Error("upload already finished");
  if (err_.empty() && stream.ok()) flush();
  Status failed = !err_.empty() ? Status::Error(err_) : stream;
  if (!failed.ok()) {
    discard();
    return failed;
  }
  finished_ = true;
  m_.Size = size_;
  Status saved = lib_.appendUpload(m_, folder_, name_);
  fd_.reset();  // an error on closing is ignored; closing also ends the lock
  if (!saved.ok()) return saved;
  return m_;
}

// --- Library ---

std::string Library::dataFolder() const { return parentOf(dir_); }

Status Library::refusal() const { return refused_.empty() ? Status::OK() : Status::Error(refused_); }

std::string Library::index() const { return joinPath(dataFolder(), "library.json"); }

Status Library::save() {
  if (!data_) return Status::Error(refused_.empty() ? "no data folder" : refused_);
  const std::string data = encodeLibraryDoc(doc_);
  const std::string path = index();
  const std::string tmp = path + ".tmp";
  const char* tmpName = "library.json.tmp";
  OwnedFd fd = data_->createFresh(tmpName, 0644);
  if (!fd.valid()) return sysErr("open", tmp, errno);
  if (!writeAll(fd.get(), data.data(), data.size())) return sysErr("write", tmp, errno);
  if (!fd.closeNow()) return sysErr("close", tmp, errno);
  if (!data_->rename(tmpName, "library.json")) return sysErr("rename", tmp + " " + path, errno);
  return Status::OK();
}

std::pair<std::optional<std::vector<Manual>>, std::map<std::string, std::string>> Library::Snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<std::vector<Manual>> list;
  if (!doc_.Manuals.empty()) list = doc_.Manuals;
  return {list, doc_.Notes};
}

Status Library::prepare(Manual& m) {
  m.Title = trimSpace(withoutControls(m.Title));
  if (m.Scope != "model" && m.Scope != "device")
    return Status::Error("choose whether this is for the model or this one device");
  if (m.Scope == "model" && trimSpace(m.Maker + m.Model).empty())
    return Status::Error("this device has no maker or model to attach to; attach it to this device instead");
  if (m.Scope == "device" && m.Device.empty()) return Status::Error("missing device");
  std::string id = uuid4();
  if (id.empty()) return Status::Error("no secure random source");
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  m.ID = id.substr(0, 16);
  m.Added = today();
  return Status::OK();
}

// The file gets its name only after the save: killed before it, the process
// leaves a temporary file and no entry; killed after it, an entry whose file
// waits under the temporary name, which the next opening renames. A failed
// rename leaves it there for that opening too.
Status Library::appendUpload(const Manual& m, const Folder& folder, const std::string& tempName) {
  std::lock_guard<std::mutex> lock(mu_);
  doc_.Manuals.push_back(m);
  Status saved = save();
  if (!folder.rename(tempName, m.File) && saved.ok())
    return sysErr("rename", joinPath(folder.path(), tempName) + " " + joinPath(folder.path(), m.File), errno);
  return saved;
}

Result<Folder> Library::manuals() const {
  if (!data_) return Status::Error(refused_);
  return data_->sub("manuals", 0755);
}

Result<std::unique_ptr<Upload>> Library::beginUpload(const std::string& name, Manual m) {
  if (Status bad = prepare(m); !bad.ok()) return bad;
  // Control characters (line ends, NUL, ...) never reach the stored names,
  // nor the headers later built from them.
  const std::string clean = withoutControls(name);
  std::string ext = lowerASCII(extensionOf(clean));
  if (!storableExtension(ext)) ext = ".bin";
  m.File = m.ID + ext;
  m.Orig = clean.empty() ? "" : baseName(clean);  // a name of nothing but controls leaves none
  m.URL.clear();
  m.Size = 0;
  if (m.Title.empty()) {
    std::string origExt = extensionOf(m.Orig);
    m.Title = m.Orig.substr(0, m.Orig.size() - origExt.size());
  }
  Result<Folder> folder = manuals();
  if (!folder.ok()) return folder.status();
  std::string temp = uploadTempName(m.File);
  OwnedFd fd = folder->createFresh(temp, 0666);
  if (!fd.valid()) return sysErr("open", joinPath(folder->path(), temp), errno);
  // Held until the upload ends, so that another process opening the library
  // never takes this file for a leftover. Where locks are not supported,
  // opening removes no leftovers either.
  (void)lockExclusiveNow(fd.get());
  return std::unique_ptr<Upload>(new Upload(*this, std::move(m), std::move(folder).value(), std::move(temp), std::move(fd)));
}

Result<Manual> Library::addLink(Manual m) {
  if (Status bad = prepare(m); !bad.ok()) return bad;
  std::string host;
  auto link = normalizeLink(m.URL, &host);
  if (!link) return Status::Error("the link must start with http:// or https://");
  m.URL = *link;
  if (m.Title.empty()) m.Title = host;
  m.File.clear();
  m.Orig.clear();
  m.Size = 0;
  std::lock_guard<std::mutex> lock(mu_);
  doc_.Manuals.push_back(m);
  if (Status saved = save(); !saved.ok()) return saved;
  return m;
}

std::optional<StoredManual> Library::Get(const std::string& id) {
  std::optional<Manual> found;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Manual& m : doc_.Manuals)
      if (m.ID == id) {
        found = m;
        break;
      }
  }
  if (!found) return std::nullopt;
  StoredManual stored{*found, OwnedFd()};
  if (found->File.empty()) return stored;
  if (Result<Folder> folder = manuals(); folder.ok()) stored.file = folder->openRegular(found->File);
  return stored;
}

Status Library::Delete(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = doc_.Manuals.begin(); it != doc_.Manuals.end(); ++it) {
    if (it->ID != id) continue;
    if (Result<Folder> folder = manuals(); folder.ok() && !it->File.empty())
      folder->remove(it->File);  // a failure is ignored
    doc_.Manuals.erase(it);
    return save();
  }
  return Status::Error("not found");
}

Status Library::SetNote(const std::string& key, const std::string& text) {
  if (key.empty()) return Status::Error("missing device");
  std::lock_guard<std::mutex> lock(mu_);
  std::string t = trimSpace(text);
  if (t.size() > maxNoteBytes) t.resize(maxNoteBytes);
  if (t.empty())
    doc_.Notes.erase(key);
  else
    doc_.Notes[key] = t;
  return save();
}

std::string uploadTempName(const std::string& file) { return "." + file + ".part"; }

void Library::sweepUploads() {
  // Exactly the temporary names of stored names made here: id and extension.
  static const RE2 tempName(R"(\.([0-9a-f]{16}\.[a-z0-9]{1,5})\.part)");
  Result<Folder> folder = manuals();
  if (!folder.ok()) return;
  auto named = [this](const std::string& f) {
    return std::any_of(doc_.Manuals.begin(), doc_.Manuals.end(), [&](const Manual& m) { return m.File == f; });
  };
  for (const std::string& name : folder->names()) {
    std::string stored;
    if (!RE2::FullMatch(name, tempName, &stored) || named(name)) continue;
    OwnedFd claimed = claimLeftover(*folder, name);
    if (!claimed.valid()) continue;
    if (named(stored) && !folder->has(stored))
      folder->rename(name, stored);
    else
      folder->remove(name);
  }
}

std::unique_ptr<Library> openLibraryAt(const std::string& dataFolder, FileMode folderMode) {
  auto lib = std::make_unique<Library>(joinPath(dataFolder, "manuals"));
  Status ready = prepareFolder(dataFolder, folderMode);
  Result<Folder> folder = ready.ok() ? Folder::open(dataFolder) : Result<Folder>(ready);
  if (!folder.ok()) {
    lib->refused_ = folder.status().message();
    return lib;
  }
  lib->data_ = std::move(folder).value();
  (void)lib->manuals();  // made now; a failure shows when an upload cannot create its file
  if (auto index = lib->data_->readRegular("library.json", maxIndexBytes)) lib->doc_ = parseLibraryDoc(index->text);
  lib->sweepUploads();
  return lib;
}

LibraryDoc readLibraryDoc(const std::string& dataFolder) {
  Result<Folder> folder = Folder::open(dataFolder);
  if (!folder.ok()) return {};
  auto index = folder->readRegular("library.json", maxIndexBytes);
  return index ? parseLibraryDoc(index->text) : LibraryDoc{};
}

std::unique_ptr<Library> OpenLibrary() {
  DataFolder folder = dataFolder();
  return openLibraryAt(folder.path, folder.mode);
}
