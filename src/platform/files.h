#pragma once
// Files in the per-user data folder, handled so that another local user
// cannot steer them: a folder is used only when this user owns it and nobody
// else may write to it; the last step of a name is never followed through a
// link; a FIFO or device never blocks a read; files that hold secrets are
// made new, never reused.
//
// A folder that passed those checks is held open as a Folder, and its files
// are reached by name relative to it, so a folder swapped on the path later
// (by whoever may write to a parent) changes nothing for the holder.
//
// POSIX (files_posix.cpp): the folder is a descriptor and its files are
// reached with the *at calls. Windows (files_windows.cpp): the folder is a
// directory handle opened without delete sharing, so it can be neither
// renamed nor removed while held, and its files are reached by the final
// path of that handle joined with the name; a name holding a separator or a
// colon, "." or "..", a device's name (CON, NUL, COM1 ...) or a trailing dot
// or space is refused there. Reparse points (symbolic links,
// junctions) are never followed on Windows, not even this user's own. A
// folder's access there is read from its DACL: only this user, SYSTEM and
// Administrators may write to it. Descriptors are C runtime descriptors on
// both systems.
//
// Plain functions on descriptors and paths, with no shared state: safe from
// any thread. A Folder is fixed once made; const calls on it may run on many
// threads at once. Failures are values (an invalid descriptor, nullopt, or a
// Status whose message says why); errno is set where a call says so.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

// Permission bits as POSIX writes them (0600, 0755). On Windows a folder
// made here always gets a DACL with this user alone; a file made here gets
// one when the mode has no bits for group or others, and otherwise the
// access its folder hands down.
using FileMode = unsigned;

// A descriptor closed when the object ends. Move-only.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor, ignoring an error.
  void reset() { (void)closeNow(); }
  // Closes the descriptor; false, with errno set, when the close reported an
  // error (a write that did not reach the file).
  bool closeNow();

 private:
  int fd_ = -1;
};

// `name` in `folder`, joined with the system's separator ('\\' on Windows).
std::string joinPath(const std::string& folder, const std::string& name);
// The folder that holds `path` (up to its last separator); "." when it has none.
std::string parentOf(const std::string& path);

// The system's text for an errno value, starting in lower case: "no such file or directory".
std::string systemErrorText(int err);

// Creates the folder's missing parents (mode 0755) and the folder itself
// (`mode`, before the file-creation mask; on Windows a DACL with this user
// alone, parents with the access their folders hand down), then checks it as Folder::open does. OK when the folder is ready
// for use, else why it is refused ("data folder PATH: REASON").
Status prepareFolder(const std::string& path, FileMode mode);

// A regular file read whole. `fd` stays open, so the file cannot be replaced
// by a new one under the same identity while this is held.
struct RegularFile {
  std::string text;
  OwnedFd fd;
};

// A folder of this user's own, held open. Move-only.
class Folder {
 public:
  // Opens a directory owned by this process's user that nobody else may
  // write to. On POSIX a symbolic link at its last step is followed only when
  // this user owns the link too (a technician's own link to a synced folder),
  // and the folder it names must pass the same checks; on Windows a reparse
  // point is refused whoever made it. When refused, the failure says why
  // ("data folder PATH: REASON").
  static Result<Folder> open(const std::string& path);

  // The path the folder had when opened: for messages and the opener only.
  const std::string& path() const { return path_; }

  // The subfolder `name`, made with `mode` when missing, checked as the
  // folder itself was.
  Result<Folder> sub(const std::string& name, FileMode mode) const;

  // A regular file opened for reading, never through a link and never
  // blocking on a FIFO or device; invalid (errno set) otherwise.
  OwnedFd openRegular(const std::string& name) const;

  // `name` read whole; nullopt when it is missing, a link, not a regular
  // file, larger than maxBytes, or unreadable.
  std::optional<RegularFile> readRegular(const std::string& name, size_t maxBytes) const;

  // Creates `name` as a new file, write-only and not inherited by children:
  // whatever had the name is removed first, and the open neither follows a
  // link nor takes over a file that appears in between. Invalid, with errno
  // set, on failure.
  OwnedFd createFresh(const std::string& name, FileMode mode) const;

  // Writes `text` to `name` as a new file of mode 600 exactly (on Windows:
  // a DACL with this user alone), see createFresh; false on failure, with
  // nothing left behind.
  bool writeOwnerOnly(const std::string& name, const std::string& text) const;

  // Removes `name` only while it is still the file `was` (same device and
  // inode, or volume and file id), so a file that replaced it since it was
  // read stays. True when removed.
  bool removeIfSame(const std::string& name, const RegularFile& was) const;

  // Renames within the folder, replacing `to` whole when it exists (on
  // Windows written through to the disk before returning); remove unlinks.
  // False with errno set on failure.
  bool rename(const std::string& from, const std::string& to) const;
  bool remove(const std::string& name) const;
  // Whether `name` is taken; true also when that cannot be told.
  bool has(const std::string& name) const;
  // The names in the folder, "." and ".." left out.
  std::vector<std::string> names() const;

 private:
  Folder(OwnedFd fd, std::string path, std::string reach)
      : fd_(std::move(fd)), path_(std::move(path)), reach_(std::move(reach)) {}
  // The folder `name` within `at` (the current folder when null), checked.
  static Result<Folder> openChecked(const Folder* at, const std::string& name, const std::string& shown);
  OwnedFd fd_;        // POSIX: the folder; Windows: a descriptor on its directory handle
  std::string path_;  // as opened, for messages
  std::string reach_;  // Windows: the handle's final path its files are joined to; POSIX: empty
};

// --- open files, the same on every system ---

// Opens `path` for reading: never through a link at its last step, never
// blocking on a FIFO or device (the kind is checked by the caller with
// fileInfo). Invalid, errno set, on failure.
OwnedFd openForReading(const std::string& path);

// Writes all of `n` bytes; false, errno set, on an error.
bool writeAll(int fd, const char* data, size_t n);

// Reads up to `n` bytes at `offset`, whatever the descriptor's position
// (pread on POSIX; on Windows a read at an offset, which leaves the position
// after the bytes read, so callers that share a descriptor read it only
// this way); the count, 0 at the end, or -1 on an error.
long long readAt(int fd, char* buf, size_t n, int64_t offset);

// The size and kind of an open file.
struct FileInfo {
  bool regular = false;  // a plain file: no folder, link, FIFO, device or socket
  int64_t size = 0;
  int64_t mtime = 0;  // last change, seconds since 1970 (UTC)
};
std::optional<FileInfo> fileInfo(int fd);

// Takes an exclusive advisory lock on the open file without waiting; false
// when another holder has it or locks are not supported. Held until the
// descriptor is closed. (flock on POSIX; on Windows LockFileEx on one byte
// far past any data, so reads and writes of the file are never blocked.)
bool lockExclusiveNow(int fd);
