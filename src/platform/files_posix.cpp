#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/platform.h"

namespace {

void makeParents(const std::string& path) {
  for (size_t at = 1; at < path.size(); ++at) {
    if (path[at] != '/') continue;
    if (::mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

// Reads until the end or until `text` is full; false on a read error.
bool readInto(int fd, std::string& text) {
  size_t got = 0;
  while (got < text.size()) {
    ssize_t r = ::read(fd, text.data() + got, text.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  text.resize(got);
  return true;
}

// Why an open folder is not this user's alone; "" when it is.
std::string foreignReason(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return systemErrorText(errno);
  if (st.st_uid != geteuid()) return "owned by another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others can write to it";
  return "";
}

// Whether `name` is a symbolic link that this user owns.
bool isOwnLink(int dirfd, const std::string& name) {
  struct stat link {};
  return ::fstatat(dirfd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
         link.st_uid == geteuid();
}

// The folder `name` relative to `dirfd`, checked; `shown` is the path the failure names.
Result<OwnedFd> openOwnFolderAt(int dirfd, const std::string& name, const std::string& shown) {
  OwnedFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::string reason;
  bool linked = false;
  int err = fd.valid() ? 0 : errno;
  // A link at the last step fails with ELOOP, or ENOTDIR where O_DIRECTORY is tested first.
  if ((err == ELOOP || err == ENOTDIR) && isOwnLink(dirfd, name)) {
    linked = true;
    fd = OwnedFd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    err = fd.valid() ? 0 : errno;
  }
  if (!fd.valid()) reason = err == ELOOP || err == ENOTDIR ? "not a folder" : systemErrorText(err);
  if (fd.valid()) reason = foreignReason(fd.get());
  if (reason.empty()) return fd;
  // A link to a folder that is not this user's alone is refused as a link, saying why.
  if (linked && fd.valid()) reason = "not a folder (a link to a folder " + reason + ")";
  return Status::Error("data folder " + shown + ": " + reason);
}

}  // namespace

bool OwnedFd::closeNow() {
  if (fd_ < 0) return true;
  return ::close(std::exchange(fd_, -1)) == 0;
}

std::string systemErrorText(int err) {
  std::string text = strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Status prepareFolder(const std::string& path, FileMode mode) {
  makeParents(path);
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return Status::Error("data folder " + path + ": " + systemErrorText(errno));
  return Folder::open(path).status();
}

Result<Folder> Folder::openChecked(const Folder* at, const std::string& name, const std::string& shown) {
  Result<OwnedFd> fd = openOwnFolderAt(at ? at->fd_.get() : AT_FDCWD, name, shown);
  if (!fd.ok()) return fd.status();
  return Folder(std::move(fd).value(), shown, "");
}

Result<Folder> Folder::open(const std::string& path) { return openChecked(nullptr, path, path); }

Result<Folder> Folder::sub(const std::string& name, FileMode mode) const {
  const std::string shown = joinPath(path_, name);
  if (::mkdirat(fd_.get(), name.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return Status::Error("data folder " + shown + ": " + systemErrorText(errno));
  return openChecked(this, name, shown);
}

OwnedFd Folder::openRegular(const std::string& name) const {
  OwnedFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid()) return fd;
  if (fstat(fd.get(), &st) != 0) return OwnedFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return OwnedFd();
  }
  return fd;
}

std::optional<RegularFile> Folder::readRegular(const std::string& name, size_t maxBytes) const {
  OwnedFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<size_t>(st.st_size) > maxBytes) return std::nullopt;
  // Room for one byte past the limit: a file that grew since fstat is seen as too large.
  std::string text(std::min(maxBytes + 1, static_cast<size_t>(st.st_size) + 4096), '\0');
  if (!readInto(fd.get(), text) || text.size() > maxBytes) return std::nullopt;
  return RegularFile{std::move(text), std::move(fd)};
}

OwnedFd Folder::createFresh(const std::string& name, FileMode mode) const {
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) return OwnedFd();
  return OwnedFd(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode)));
}

bool Folder::writeOwnerOnly(const std::string& name, const std::string& text) const {
  OwnedFd fd = createFresh(name, 0600);
  if (!fd.valid()) return false;
  // The mode is exactly 600 whatever the file-creation mask left.
  bool ok = fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), text.data(), text.size());
  ok = fd.closeNow() && ok;
  if (!ok) ::unlinkat(fd_.get(), name.c_str(), 0);
  return ok;
}

bool Folder::removeIfSame(const std::string& name, const RegularFile& was) const {
  struct stat now {}, held {};
  if (::fstatat(fd_.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || fstat(was.fd.get(), &held) != 0)
    return false;
  if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) return false;
  return ::unlinkat(fd_.get(), name.c_str(), 0) == 0;
}

bool Folder::rename(const std::string& from, const std::string& to) const {
  return ::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) == 0;
}

bool Folder::remove(const std::string& name) const { return ::unlinkat(fd_.get(), name.c_str(), 0) == 0; }

bool Folder::has(const std::string& name) const {
  struct stat st {};
  return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::vector<std::string> Folder::names() const {
  std::vector<std::string> out;
  // fdopendir takes its descriptor over and reads from its position: a fresh one.
  int own = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
  if (!d) {
    if (own >= 0) ::close(own);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(std::move(n));
  }
  ::closedir(d);
  return out;
}

OwnedFd openForReading(const std::string& path) {
  return OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

long long readAt(int fd, char* buf, size_t n, int64_t offset) {
  ssize_t r;
  do r = ::pread(fd, buf, n, static_cast<off_t>(offset));
  while (r < 0 && errno == EINTR);
  return r;
}

std::optional<FileInfo> fileInfo(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return FileInfo{S_ISREG(st.st_mode), static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
}

bool lockExclusiveNow(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

DataFolder tempDataFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  return {base + "/Tarnwick Scanner-" + std::to_string(geteuid()), 0700};
}

std::string joinPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

std::string parentOf(const std::string& path) {
  const size_t at = path.find_last_of("/");
  return at == std::string::npos ? "." : path.substr(0, at);
}
