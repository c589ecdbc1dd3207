#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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

}  // namespace

std::string systemErrorText(int err) {
  std::string text = strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Status prepareFolder(const std::string& path, mode_t mode) {
  makeParents(path);
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    return Status::Error("data folder " + path + ": " + systemErrorText(errno));
  return openOwnFolder(path).status();
}

namespace {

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

}  // namespace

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

Result<OwnedFd> openOwnFolder(const std::string& path) { return openOwnFolderAt(AT_FDCWD, path, path); }

bool writeOwnerOnlyFile(int dirfd, const std::string& name, const std::string& text) {
  OwnedFd fd = createFreshAt(dirfd, name, 0600);
  if (!fd.valid()) return false;
  // The mode is exactly 600 whatever the file-creation mask left.
  bool ok = fchmod(fd.get(), 0600) == 0 && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd.release()) == 0 && ok;
  if (!ok) ::unlinkat(dirfd, name.c_str(), 0);
  return ok;
}

std::optional<RegularFile> readRegularFile(int dirfd, const std::string& name, size_t maxBytes) {
  OwnedFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<size_t>(st.st_size) > maxBytes) return std::nullopt;
  // Room for one byte past the limit: a file that grew since fstat is seen as too large.
  std::string text(std::min(maxBytes + 1, static_cast<size_t>(st.st_size) + 4096), '\0');
  if (!readInto(fd.get(), text) || text.size() > maxBytes) return std::nullopt;
  return RegularFile{std::move(text), std::move(fd)};
}

OwnedFd createFreshAt(int dirfd, const std::string& name, mode_t mode) {
  if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return OwnedFd();
  return OwnedFd(::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool unlinkIfSame(int dirfd, const std::string& name, const RegularFile& was) {
  struct stat now {}, held {};
  if (::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || fstat(was.fd.get(), &held) != 0) return false;
  if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) return false;
  return ::unlinkat(dirfd, name.c_str(), 0) == 0;
}

Result<Folder> Folder::open(const std::string& path) {
  Result<OwnedFd> fd = openOwnFolder(path);
  if (!fd.ok()) return fd.status();
  return Folder(std::move(fd).value(), path);
}

Result<Folder> Folder::sub(const std::string& name, mode_t mode) const {
  const std::string shown = path_ + "/" + name;
  if (::mkdirat(fd(), name.c_str(), mode) != 0 && errno != EEXIST)
    return Status::Error("data folder " + shown + ": " + systemErrorText(errno));
  Result<OwnedFd> fd = openOwnFolderAt(this->fd(), name, shown);
  if (!fd.ok()) return fd.status();
  return Folder(std::move(fd).value(), shown);
}

OwnedFd Folder::openRegular(const std::string& name) const {
  OwnedFd fd(::openat(this->fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid()) return fd;
  if (fstat(fd.get(), &st) != 0) return OwnedFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return OwnedFd();
  }
  return fd;
}

bool Folder::rename(const std::string& from, const std::string& to) const {
  return ::renameat(fd(), from.c_str(), fd(), to.c_str()) == 0;
}

bool Folder::remove(const std::string& name) const { return ::unlinkat(fd(), name.c_str(), 0) == 0; }

bool Folder::has(const std::string& name) const {
  struct stat st {};
  return ::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::vector<std::string> Folder::names() const {
  std::vector<std::string> out;
  // fdopendir takes its descriptor over and reads from its position: a fresh one.
  int own = ::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

DataFolder tempDataFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  return {base + "/Tarnwick Scanner-" + std::to_string(geteuid()), 0700};
}
