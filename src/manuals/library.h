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
// The data folder is opened and checked once, when the library opens; every
// file in it (the index, uploads, their renames, downloads, deletions) is
// reached relative to that handle, never by path, so a folder swapped on the
// path afterwards is never written or read.
//
// Thread rule: every operation may be called from any thread once the library
// is open; mu_ guards the document, and uploads write their files without it.
// Failures are Status values whose message reaches the user word for word.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "net/json.h"
#include "base/text.h"
#include "platform/files.h"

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
// The failure of a file over that limit.
inline constexpr char manualTooLarge[] = "that file is over 200 MB";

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

  // Ends the upload. `stream` is the source's own failure when it broke off.
  // On any failure the file is removed and no entry is made; otherwise the
  // entry is appended and saved, and the file renamed to its stored name.
  // A failed save or rename is returned as the failure; the entry then stays
  // in memory.
  Result<Manual> finish(const Status& stream = Status::OK());

 private:
  friend class Library;
  Upload(Library& lib, Manual m, Folder folder, std::string name, OwnedFd fd);
  void discard();
  bool flush();
  // An Upload belongs to the one thread that writes it; none of its members
  // is shared.
  Library& lib_;
  Manual m_;
  Folder folder_;      // the manuals folder
  std::string name_;   // the temporary name in it, locked (lockExclusiveNow) while fd_ is open
  OwnedFd fd_;
  int64_t size_ = 0;
  std::string pending_;  // bytes not yet written: few large writes instead of many small ones
  std::string err_;      // the first write failure; empty while there is none
  bool finished_ = false;
};

// A stored entry found by its id, with its file opened for reading (a
// regular file, never through a link; invalid for a link or a file that is
// missing or not a regular one).
struct StoredManual {
  Manual manual;
  OwnedFd file;
};

class Library {
 public:
  explicit Library(std::string manualsDir) : dir_(std::move(manualsDir)) {}

  // The manuals folder.
  const std::string& dir() const { return dir_; }
  // The data folder: the manuals folder's parent.
  std::string dataFolder() const;
  // Full path of library.json: next to the manuals folder.
  std::string index() const;
  // Why the data folder was refused at open (another user's, or writable by
  // others), else OK. A refused library reads nothing from the folder, and
  // every save and upload fails with this message; changes live in memory.
  Status refusal() const;

  // Copies of the manual list (nullopt when empty) and of the notes.
  std::pair<std::optional<std::vector<Manual>>, std::map<std::string, std::string>> Snapshot();

  // Adds the link in m.URL. `m` carries Scope, Title, Maker, Model, Device
  // and Label too. A failed save is returned; the entry then stays in memory.
  Result<Manual> addLink(Manual m);

  // The first steps of adding a file: validation, naming, creating the file.
  // On success the caller writes the bytes and calls finish. Runs without mu_.
  Result<std::unique_ptr<Upload>> beginUpload(const std::string& name, Manual m);

  std::optional<StoredManual> Get(const std::string& id);

  Status Delete(const std::string& id);
  Status SetNote(const std::string& key, const std::string& text);

 private:
  friend class Upload;
  friend std::unique_ptr<Library> openLibraryAt(const std::string& dataFolder, FileMode folderMode);
  // Writes the whole document to library.json.tmp, then renames it over
  // library.json. Callers hold mu_.
  Status save();
  // Validation and naming shared by files and links; OK when m is fit to add.
  Status prepare(Manual& m);
  // Appends a file entry, saves, then gives the file written as `tempName`
  // in `folder` its stored name.
  Status appendUpload(const Manual& m, const Folder& folder, const std::string& tempName);
  // The manuals folder, made when missing, within the data folder's handle;
  // the refusal when the data folder was refused.
  Result<Folder> manuals() const;
  // Opening: temporary upload files that no running upload holds are removed,
  // or, when their entry was saved before the process died, renamed. Before
  // the library is shared.
  void sweepUploads();

  const std::string dir_;  // fixed
  // Set by openLibraryAt before the library is shared, fixed after: empty
  // unless the data folder was refused.
  std::string refused_;
  // Set by openLibraryAt with refused_, fixed after: the data folder, held
  // open; empty when it was refused.
  std::optional<Folder> data_;
  std::mutex mu_;
  LibraryDoc doc_;  // guarded by mu_
};

// Opens the library of the data folder `dataFolder`: creates the folder
// (with `folderMode`) and its manuals folder, reads library.json (a regular
// file only, never through a link). Never fails; problems leave an empty or
// partial library, and a refused folder one that lives in memory only.
// Opening clears away what uploads cut short left in the manuals folder
// (regular files of the temporary name pattern only; links are never followed).
std::unique_ptr<Library> openLibraryAt(const std::string& dataFolder, FileMode folderMode = 0755);

// The library of this user's data folder.
std::unique_ptr<Library> OpenLibrary();

// The document of `dataFolder` as it is on disk, for a reader that must leave
// the folder as it is: nothing is created, cleared away or written. A missing
// or refused folder (see Folder::open) or an unreadable index gives an empty
// document.
LibraryDoc readLibraryDoc(const std::string& dataFolder);
