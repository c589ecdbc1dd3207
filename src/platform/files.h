#pragma once
// Files in the per-user data folder, handled so that another local user
// cannot steer them: a folder is used only when this user owns it and nobody
// else may write to it; the last step of a name is never followed through a
// symbolic link; a FIFO or device never blocks a read; files that hold
// secrets are made new, never reused.
//
// A folder that passed those checks is held open as a Folder, and its files
// are reached by name relative to it, so a folder swapped on the path later
// (by whoever may write to a parent) changes nothing for the holder.
//
// Plain functions on descriptors and paths, with no shared state: safe from
// any thread. A Folder is fixed once made; const calls on it may run on many
// threads at once. Failures are values (an invalid descriptor, nullopt, or a
// Status whose message says why).
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/status.h"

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
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Creates the folder's missing parents (mode 0755) and the folder itself
// (`mode`, before the file-creation mask), then checks it as openOwnFolder
// does. OK when the folder is ready for use, else why it is refused
// ("data folder PATH: REASON").
Status prepareFolder(const std::string& path, mode_t mode);

// Opens a folder for the *at calls: a directory owned by this process's
// user, not writable by group or others. A symbolic link at its last step is
// followed only when this user owns the link too (a technician's own link to
// a synced folder); the folder it names must pass the same checks. When it
// does not, the failure says why ("data folder PATH: REASON").
Result<OwnedFd> openOwnFolder(const std::string& path);

// The same for `name` relative to the folder `dirfd`; `shown` is the path the
// failure names.
Result<OwnedFd> openOwnFolderAt(int dirfd, const std::string& name, const std::string& shown);

// The system's text for an errno value, starting in lower case: "no such file or directory".
std::string systemErrorText(int err);

// A regular file read whole. `fd` stays open, so the file cannot be replaced
// by a new one under the same inode number while this is held.
struct RegularFile {
  std::string text;
  OwnedFd fd;
};

// Reads `name` (relative to the folder descriptor, or a path with AT_FDCWD).
// nullopt when it is missing, a link, not a regular file, larger than
// maxBytes, or unreadable. Opened non-blocking, so a FIFO fails at once.
std::optional<RegularFile> readRegularFile(int dirfd, const std::string& name, size_t maxBytes);

// Writes `text` to `name` in the folder as a new file of mode 600 exactly
// (see createFreshAt); false on failure, with nothing left behind.
bool writeOwnerOnlyFile(int dirfd, const std::string& name, const std::string& text);

// Creates `name` in the folder as a new file, write-only and close-on-exec:
// whatever had the name is unlinked first, and the open neither follows a
// link nor takes over a file that appears in between. Invalid, with errno
// set, on failure.
OwnedFd createFreshAt(int dirfd, const std::string& name, mode_t mode);

// Unlinks `name` only while it is still the file `was` (same device and
// inode), so a file that replaced it since it was read stays. True when removed.
bool unlinkIfSame(int dirfd, const std::string& name, const RegularFile& was);

// A folder of this user's own, held open (see openOwnFolder). Move-only.
class Folder {
 public:
  // Opens `path` as openOwnFolder does.
  static Result<Folder> open(const std::string& path);

  // The path the folder had when opened: for messages and the opener only.
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // The subfolder `name`, made with `mode` when missing, checked as the
  // folder itself was.
  Result<Folder> sub(const std::string& name, mode_t mode) const;

  // A regular file opened for reading, never through a link and never
  // blocking on a FIFO; invalid (errno set) otherwise.
  OwnedFd openRegular(const std::string& name) const;
  // createFreshAt in this folder.
  OwnedFd createFresh(const std::string& name, mode_t mode) const { return createFreshAt(fd(), name, mode); }
  // rename and unlink within the folder; false with errno set on failure.
  bool rename(const std::string& from, const std::string& to) const;
  bool remove(const std::string& name) const;
  // Whether `name` is taken; true also when that cannot be told.
  bool has(const std::string& name) const;
  // The names in the folder, "." and ".." left out.
  std::vector<std::string> names() const;

 private:
  Folder(OwnedFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  OwnedFd fd_;
  std::string path_;
};
