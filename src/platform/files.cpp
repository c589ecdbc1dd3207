#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

Result<OwnedFd> openOwnFolder(const std::string& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::string reason;
  struct stat st {};
  if (!fd.valid()) reason = errno == ELOOP || errno == ENOTDIR ? "not a folder" : systemErrorText(errno);
  else if (fstat(fd.get(), &st) != 0) reason = systemErrorText(errno);
  else if (st.st_uid != geteuid()) reason = "owned by another user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH)) reason = "others can write to it";
  if (reason.empty()) return fd;
  return Status::Error("data folder " + path + ": " + reason);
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

DataFolder tempDataFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  return {base + "/Tarnwick Scanner-" + std::to_string(geteuid()), 0700};
}
