#pragma once
// The manuals and notes library: uploaded manual files, links to manuals on
// the web, and one note per device. Held in memory, mirrored into
// library.json in the data folder; uploaded files live in its "manuals"
// folder, each named by the entry's id and extension.
//
// An upload is written under a hidden temporary name (see uploadTempName)
// and gets its own name only once its entry is saved, so a process killed
// mid-upload leaves nothing under a stored file's name; opening the library
// removes such leftovers.
//
// Threads: every operation may be called from any thread once the library is
// open; `mu` guards the document, and uploads write their files without it.
// Errors are returned as text ("" means none); the text reaches the user.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "net/json.h"
#include "base/text.h"

// One library entry. A file entry has a non-empty File; any other is a link.
struct Manual {
  std::string ID;      // 16 lower-case hexadecimal digits, also the stored file's stem
  std::string Title;   // trimmed; an added entry's title holds no control characters
  std::string Scope;   // "model" or "device"
  std::string Maker;
  std::string Model;
  std::string Device;  // device key: hardware address or IPv4 address text
  std::string Label;
  std::string File;    // ID + extension; empty for a link
  std::string Orig;    // the uploaded file's own name, without directory or control characters
  int64_t Size = 0;
  std::string URL;     // the link; empty for a file
  std::string Added;   // local date, 2025-03-07
};

// The entry as JSON: id, title, scope, then the optional fields (left out
// when empty or 0), then added.
Json manualJSON(const Manual& m);

// The persisted document.
struct LibraryDoc {
  std::vector<Manual> Manuals;               // in the order of adding
  std::map<std::string, std::string> Notes;  // device key -> note text
};

// Reads a library document. Text that is not well-formed JSON gives an empty
// document; values of the wrong shape are skipped, what fits is kept.
LibraryDoc parseLibraryDoc(std::string_view text);

// The index form: two-space indent, no line end at the end, notes in
// ascending key order, "manuals" null when empty.
std::string encodeLibraryDoc(const LibraryDoc& doc);

// The library document as JSON ("manuals" null when empty, "notes" always an object).
Json libraryJSON(const std::optional<std::vector<Manual>>& manuals,
                 const std::map<std::string, std::string>& notes);

// A link made ready for storing: trimmed, scheme in lower case, characters
// that may not appear in a URL percent-escaped. Fails (nullopt) unless the
// scheme is http or https and there is a host. `host` gets the host, with the
// port when there is one.
std::optional<std::string> normalizeLink(std::string_view raw, std::string* host = nullptr);


// The last element of a slash-separated path ("." for empty text).
std::string baseName(const std::string& path);

// The name an upload is written under until its entry is saved: "." + the
// stored name + ".part". Stored names made here never begin with a dot, so
// the two can never meet.
std::string uploadTempName(const std::string& file);

// The most bytes an uploaded file may have: 200 MiB.
inline constexpr int64_t maxManualBytes = 200LL * 1048576;

// A readable byte stream. read returns the bytes read (0 at the end), or -1
// with `err` set.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual long read(char* buf, size_t n, std::string& err) = 0;
};

class Library;

// An upload in progress: the validated entry and its file, being written.
// Made by Library::beginUpload; ended by finish (or, if abandoned, the
// destructor removes the partial file).
class Upload {
 public:
  ~Upload();
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // Appends bytes to the file. False once the file is over the limit or a
  // write failed; later calls are then ignored.
  bool write(const char* data, size_t n);

  // Bytes written so far.
  int64_t written() const;

  // Ends the upload. `streamErr` is the source's own error when it broke off.
  // On any error the file is removed and no entry is made; otherwise the
  // entry is appended and saved, and the file renamed to its stored name
  // (the save's or the rename's error, if any, is returned with the entry,
  // which then stays in memory).
  std::pair<Manual, std::string> finish(const std::string& streamErr = "");

 private:
  friend class Library;
  Upload(Library& lib, Manual m, std::string path, int fd);
  void discard();
  Library& lib_;
  Manual m_;
  std::string path_;  // the temporary name, locked (flock) while fd_ is open
  bool flush();
  int fd_ = -1;
  int64_t size_ = 0;
  std::string pending_;  // bytes not yet written: few large writes instead of many small ones
  std::string err_;
  bool finished_ = false;
};

class Library {
 public:
  std::mutex mu;    // guards lib
  std::string dir;  // the manuals folder
  LibraryDoc lib;
  // Set at open, fixed after: why the data folder was refused (another
  // user's, or writable by others). Nothing is then read from it, and every
  // save and upload fails with this text; changes live in memory only.
  std::string refused;

  explicit Library(std::string manualsDir) : dir(std::move(manualsDir)) {}

  // The data folder: the manuals folder's parent.
  std::string dataFolder() const;
  // Full path of library.json: next to the manuals folder.
  std::string index() const;

  // Writes the whole document to library.json.tmp, then renames it over
  // library.json. Callers hold mu.
  std::string save();

  // Copies of the manual list (nullopt when empty) and of the notes.
  std::pair<std::optional<std::vector<Manual>>, std::map<std::string, std::string>> Snapshot();

  // Adds a manual: a file when `content` is given (its bytes are copied into
  // the manuals folder), else the link in m.URL. `m` carries Scope, Title,
  // Maker, Model, Device, Label and, for a link, URL.
  std::pair<Manual, std::string> Add(const std::string& name, ByteSource* content, Manual m);

  // The first steps of adding a file: validation, naming, creating the file.
  // On success the caller writes the bytes and calls finish. Runs without mu.
  std::pair<std::unique_ptr<Upload>, std::string> beginUpload(const std::string& name, Manual m);

  struct Found {
    Manual manual;
    std::string path;  // the stored file; empty for a link
    bool found = false;
  };
  Found Get(const std::string& id);

  std::string Delete(const std::string& id);
  std::string SetNote(const std::string& key, const std::string& text);

 private:
  friend class Upload;
  // Validation and naming shared by files and links; "" when m is fit to add.
  std::string prepare(Manual& m);
  std::string append(const Manual& m);
  // Appends a file entry, saves, then gives the file written at `tempPath` its stored name.
  std::string appendUpload(const Manual& m, const std::string& tempPath);
  friend std::unique_ptr<Library> openLibraryAt(const std::string& dataFolder, mode_t folderMode);
  // Opening: temporary upload files that no running upload holds are removed,
  // or, when their entry was saved before the process died, renamed.
  void sweepUploads();
};

// Opens the library of the data folder `dataFolder`: creates the folder
// (with `folderMode`) and its manuals folder, reads library.json (a regular
// file only, never through a link). Never fails; problems leave an empty or
// partial library, and a refused folder one that lives in memory only.
// Opening clears away what uploads cut short left in the manuals folder
// (regular files of the temporary name pattern only; links are never followed).
std::unique_ptr<Library> openLibraryAt(const std::string& dataFolder, mode_t folderMode = 0755);

// The library of this user's data folder.
std::unique_ptr<Library> OpenLibrary();
