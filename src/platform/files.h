#pragma once
// Files in the per-user data folder, handled so that another local user
// cannot steer them: a folder is used only when this user owns it and nobody
// else may write to it; the last step of a name is never followed through a
// symbolic link; a FIFO or device never blocks a read; files that hold
// secrets are made new, never reused.
//
// Plain functions on descriptors and paths, with no shared state: safe from
// any thread. Failures are values (an invalid descriptor, nullopt, or a
// Status whose message says why).
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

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

// Opens a folder for the *at calls: a directory, not reached through a link
// at its last step, owned by this process's user, not writable by group or
// others. When it is not, the failure says why ("data folder PATH: REASON").
Result<OwnedFd> openOwnFolder(const std::string& path);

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

// Creates `name` in the folder as a new file, write-only and close-on-exec:
// whatever had the name is unlinked first, and the open neither follows a
// link nor takes over a file that appears in between. Invalid, with errno
// set, on failure.
OwnedFd createFreshAt(int dirfd, const std::string& name, mode_t mode);

// Unlinks `name` only while it is still the file `was` (same device and
// inode), so a file that replaced it since it was read stays. True when removed.
bool unlinkIfSame(int dirfd, const std::string& name, const RegularFile& was);
