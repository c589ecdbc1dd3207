// Windows: a folder is a directory handle opened without delete sharing and
// never through a reparse point; its files are reached by the handle's final
// path joined with their names; access is read from the DACL.
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/wide.h"

namespace {

// The errno value nearest to a Win32 error, for messages and callers that test errno.
int errnoOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return EINVAL;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      return EIO;
  }
}

int lastErrno() { return errnoOf(GetLastError()); }

void setErrnoFromLast() { errno = lastErrno(); }

struct HandleCloser {
  void operator()(void* h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

OwnedHandle owned(HANDLE h) { return OwnedHandle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A C runtime descriptor that owns `h` from now on (binary mode); invalid,
// with the handle closed, when none can be made.
OwnedFd descriptorOf(OwnedHandle h, int flags) {
  if (!h) return OwnedFd();
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), flags);
  if (fd < 0) return OwnedFd();
  h.release();
  _setmode(fd, _O_BINARY);
  return OwnedFd(fd);
}

// Whether the part of `name` before its first dot is a device's (CON, NUL,
// COM1 ...), which paths without the "\\?\\" prefix take for the device.
bool deviceName(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
    if (stem == device) return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// A name that stays inside its folder when joined to the folder's path and
// means the same to every Windows program: no separator, no drive or stream
// colon, no control character, not "." or "..", no device's name, no
// trailing dot or space (which other programs strip).
bool plainName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || deviceName(name)) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
  });
}

// --- security identifiers and DACLs ---

// This process's user, as the token says.
struct ProcessUser {
  std::vector<unsigned char> buf;
  PSID sid() const { return buf.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid; }
};

ProcessUser processUser() {
  ProcessUser u;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return u;
  DWORD need = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &need);
  if (need > 0) {
    u.buf.resize(need);
    if (!GetTokenInformation(token, TokenUser, u.buf.data(), need, &need)) u.buf.clear();
  }
  CloseHandle(token);
  return u;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// Trusted as the folder's owner is on POSIX: this user, the system, the administrators.
bool trustedSid(PSID sid, PSID user) {
  return (user && EqualSid(sid, user)) || isWellKnown(sid, WinLocalSystemSid) ||
         isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinCreatorOwnerRightsSid);
}

// Rights that let a holder put, remove or rename names in a folder, or change who may.
constexpr ACCESS_MASK folderWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                                          WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Why a DACL lets someone other than the trusted write to the folder; "" when it does not.
std::string daclReason(const ACL* dacl, PSID user) {
  if (!dacl) return "others can write to it";  // no DACL: everyone has every right
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) return "its access list cannot be read";
    const auto* head = static_cast<const ACE_HEADER*>(ace);
    if (head->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is made inside, not the folder
    // The plain and the conditional allow entries share this layout: mask, then SID.
    if (head->AceType != ACCESS_ALLOWED_ACE_TYPE && head->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    const auto* allow = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allow->SidStart);
    if ((allow->Mask & folderWriteRights) && !trustedSid(sid, user)) return "others can write to it";
  }
  return "";
}

// Why an open folder is not this user's alone; "" when it is.
std::string foreignReason(HANDLE h) {
  ProcessUser user = processUser();
  if (!user.sid()) return "this user cannot be told";
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD err = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &sd);
  if (err != ERROR_SUCCESS) return "its access list cannot be read: " + systemErrorText(errnoOf(err));
  std::string reason;
  BOOL admin = FALSE;
  if (!owner) {
    reason = "owned by another user";
  } else if (!EqualSid(owner, user.sid())) {
    // An elevated administrator's folders belong to the Administrators group.
    if (!isWellKnown(owner, WinBuiltinAdministratorsSid) || !CheckTokenMembership(nullptr, owner, &admin) || !admin)
      reason = "owned by another user";
  }
  if (reason.empty()) reason = daclReason(dacl, user.sid());
  LocalFree(sd);
  return reason;
}

// A security descriptor whose protected DACL gives this user every right
// and nobody else any, handed down to what is made inside.
class OwnerOnly {
 public:
  OwnerOnly() {
    user_ = processUser();
    if (!user_.sid()) return;
    EXPLICIT_ACCESSW ea{};
    ea.grfAccessPermissions = GENERIC_ALL;
    ea.grfAccessMode = SET_ACCESS;
    ea.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_USER;
    ea.Trustee.ptstrName = static_cast<LPWSTR>(user_.sid());
    if (SetEntriesInAclW(1, &ea, nullptr, &acl_) != ERROR_SUCCESS) {
      acl_ = nullptr;
      return;
    }
    if (!InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd_, TRUE, acl_, FALSE) ||
        !SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return;
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
    ready_ = true;
  }
  ~OwnerOnly() {
    if (acl_) LocalFree(acl_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  // Null when the descriptor could not be made: callers then refuse to create.
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &sa_ : nullptr; }

 private:
  ProcessUser user_;
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
  bool ready_ = false;
};

// Makes a folder with this user alone in its DACL; OK also when it exists.
bool makeOwnFolder(const std::wstring& path) {
  OwnerOnly sec;
  if (!sec.attributes()) {
    errno = EACCES;
    return false;
  }
  if (CreateDirectoryW(path.c_str(), sec.attributes()) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
  setErrnoFromLast();
  return false;
}

void makeParents(const std::string& path) {
  // The first separator after a drive ("C:\") or a share ("\\host\share\") names no folder to make.
  for (size_t at = 1; at < path.size(); ++at) {
    if (path[at] != '/' && path[at] != '\\') continue;
    const std::string parent = path.substr(0, at);
    if (parent.back() == ':' || parent.find_first_not_of("/\\") == std::string::npos) continue;
    if (!CreateDirectoryW(widen(parent).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
        GetLastError() != ERROR_ACCESS_DENIED)
      return;
  }
}

// --- open files ---

// The kind and size of an open handle; regular only for a file on disk that
// is neither a folder nor a reparse point.
std::optional<FileInfo> infoOf(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return std::nullopt;
  if (GetFileType(h) != FILE_TYPE_DISK) return FileInfo{};  // a device, console or pipe
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!GetFileInformationByHandle(h, &bh)) {
    setErrnoFromLast();
    return std::nullopt;
  }
  FileInfo info;
  info.regular = !(bh.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  info.size = static_cast<int64_t>((static_cast<uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow);
  const uint64_t ticks = (static_cast<uint64_t>(bh.ftLastWriteTime.dwHighDateTime) << 32) |
                         bh.ftLastWriteTime.dwLowDateTime;  // 100 ns since 1601
  info.mtime = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
  return info;
}

// Opens for reading without following a reparse point, sharing every access
// (a file being read can still be renamed or removed, as on POSIX). A device
// or pipe opens at once and is turned away by the kind check.
OwnedHandle openReadHandle(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) setErrnoFromLast();
  return owned(h);
}

// A regular file's handle, or null with errno set.
OwnedHandle openRegularHandle(const std::wstring& path) {
  OwnedHandle h = openReadHandle(path);
  if (!h) return h;
  std::optional<FileInfo> info = infoOf(h.get());
  if (!info) return nullptr;
  if (!info->regular) {
    errno = EINVAL;
    return nullptr;
  }
  return h;
}

// Reads until the end or until `text` is full; false on a read error.
bool readInto(int fd, std::string& text) {
  size_t got = 0;
  while (got < text.size()) {
    const unsigned want = static_cast<unsigned>(std::min<size_t>(text.size() - got, 1u << 30));
    int r = _read(fd, text.data() + got, want);
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  text.resize(got);
  return true;
}

bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// A name in the folder nothing else uses, for a file on its way out.
std::wstring departingName(const std::string& reach) {
  static std::atomic<unsigned> counter{0};
  return widen(reach + "\\.gone-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount64()) + "-" + std::to_string(counter++));
}

// Opens `path` itself (a link, never what it names) for removal; null with
// errno set when it is missing, or is a folder (as unlink refuses one).
OwnedHandle openForRemoval(const std::wstring& path) {
  OwnedHandle h = owned(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    setErrnoFromLast();
    return h;
  }
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!GetFileInformationByHandle(h.get(), &bh)) {
    setErrnoFromLast();
    return nullptr;
  }
  if ((bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    errno = EISDIR;
    return nullptr;
  }
  return h;
}

// Removes the file open as `h` from the folder at once. A file another
// holder still has open stays "delete pending" under its name until that
// holder closes it, which would block a new file of that name; so it first
// moves to a name of its own, and the name it had is free when this returns.
bool unlinkOpen(HANDLE h, const std::string& reach) {
  const std::wstring away = departingName(reach);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + away.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(away.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, away.data(), away.size() * sizeof(wchar_t));
  (void)SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size()));  // a failure leaves the name
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  if (SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone)) return true;
  setErrnoFromLast();
  return false;
}

// The final path of an open folder ("\\?\C:\..."), which names within it are
// joined to; "" when the system cannot tell it.
std::string finalPath(HANDLE h) {
  std::wstring buf(512, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.assign(n + 1, L'\0');
  }
  return "";
}

// The full path of a path as given, for a folder whose final path cannot be told.
std::string fullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return narrow(path);
  std::wstring buf(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, buf.data(), nullptr);
  buf.resize(n);
  return narrow(buf);
}

}  // namespace

bool OwnedFd::closeNow() {
  if (fd_ < 0) return true;
  return _close(std::exchange(fd_, -1)) == 0;
}

std::string systemErrorText(int err) {
  std::string text = strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Status prepareFolder(const std::string& path, FileMode) {
  makeParents(path);
  if (!makeOwnFolder(widen(path))) return Status::Error("data folder " + path + ": " + systemErrorText(errno));
  return Folder::open(path).status();
}

Result<Folder> Folder::openChecked(const Folder* at, const std::string& name, const std::string& shown) {
  auto refuse = [&](const std::string& reason) { return Status::Error("data folder " + shown + ": " + reason); };
  if (at && !plainName(name)) return refuse("not a folder");
  const std::wstring path = at ? widen(at->reach_ + "\\" + name) : widen(name);
  // No delete sharing: while this is held the folder cannot be renamed or removed.
  OwnedHandle h = owned(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return refuse(systemErrorText(lastErrno()));
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!GetFileInformationByHandle(h.get(), &bh)) return refuse(systemErrorText(lastErrno()));
  // A symbolic link or junction is refused whoever made it: unlike a POSIX
  // link, its owner cannot be told apart safely from the one who may change it.
  // The path's own attributes are asked too: a handle's may hide a link
  // that the file system layer resolved (Wine does so with Unix links).
  const DWORD named = GetFileAttributesW(path.c_str());
  if ((bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT)))
    return refuse("not a folder (a link or junction, which is never followed)");
  if (!(bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return refuse("not a folder");
  if (std::string reason = foreignReason(h.get()); !reason.empty()) return refuse(reason);
  std::string reach = finalPath(h.get());
  if (reach.empty()) reach = at ? at->reach_ + "\\" + name : fullPath(path);
  OwnedFd fd = descriptorOf(std::move(h), _O_RDONLY);
  if (!fd.valid()) return refuse(systemErrorText(errno ? errno : EMFILE));
  return Folder(std::move(fd), shown, std::move(reach));
}

Result<Folder> Folder::open(const std::string& path) { return openChecked(nullptr, path, path); }

Result<Folder> Folder::sub(const std::string& name, FileMode) const {
  const std::string shown = joinPath(path_, name);
  if (!plainName(name)) return Status::Error("data folder " + shown + ": not a folder");
  if (!makeOwnFolder(widen(reach_ + "\\" + name)))
    return Status::Error("data folder " + shown + ": " + systemErrorText(errno));
  return openChecked(this, name, shown);
}

OwnedFd Folder::openRegular(const std::string& name) const {
  if (!plainName(name)) {
    errno = EINVAL;
    return OwnedFd();
  }
  return descriptorOf(openRegularHandle(widen(reach_ + "\\" + name)), _O_RDONLY);
}

std::optional<RegularFile> Folder::readRegular(const std::string& name, size_t maxBytes) const {
  OwnedFd fd = openRegular(name);
  std::optional<FileInfo> info = fd.valid() ? fileInfo(fd.get()) : std::nullopt;
  if (!info || static_cast<uint64_t>(info->size) > maxBytes) return std::nullopt;
  // Room for one byte past the limit: a file that grew since is seen as too large.
  std::string text(std::min(maxBytes + 1, static_cast<size_t>(info->size) + 4096), '\0');
  if (!readInto(fd.get(), text) || text.size() > maxBytes) return std::nullopt;
  return RegularFile{std::move(text), std::move(fd)};
}

OwnedFd Folder::createFresh(const std::string& name, FileMode mode) const {
  if (!plainName(name)) {
    errno = EINVAL;
    return OwnedFd();
  }
  const std::wstring path = widen(reach_ + "\\" + name);
  if (OwnedHandle old = openForRemoval(path)) {
    if (!unlinkOpen(old.get(), reach_)) return OwnedFd();
  } else if (errno != ENOENT) {
    return OwnedFd();
  }
  OwnerOnly sec;
  SECURITY_ATTRIBUTES* sa = nullptr;
  if ((mode & 077) == 0) {
    sa = sec.attributes();
    if (!sa) {
      errno = EACCES;
      return OwnedFd();
    }
  }
  // CREATE_NEW fails on any name that exists again, a link included.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, sa, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromLast();
    return OwnedFd();
  }
  return descriptorOf(owned(h), _O_WRONLY);
}

bool Folder::writeOwnerOnly(const std::string& name, const std::string& text) const {
  OwnedFd fd = createFresh(name, 0600);
  if (!fd.valid()) return false;
  bool ok = writeAll(fd.get(), text.data(), text.size());
  ok = fd.closeNow() && ok;
  if (!ok) remove(name);
  return ok;
}

bool Folder::removeIfSame(const std::string& name, const RegularFile& was) const {
  if (!plainName(name)) return false;
  // The file compared is the one removed: the same handle marks it for deletion.
  OwnedHandle now = owned(CreateFileW(widen(reach_ + "\\" + name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!now || !sameFile(now.get(), handleOf(was.fd.get()))) return false;
  return unlinkOpen(now.get(), reach_);
}

bool Folder::rename(const std::string& from, const std::string& to) const {
  if (!plainName(from) || !plainName(to)) {
    errno = EINVAL;
    return false;
  }
  const std::wstring source = widen(reach_ + "\\" + from), target = widen(reach_ + "\\" + to);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(source.c_str(), target.c_str(), flags)) return true;
  // A target that a reader holds open cannot be replaced in place: it steps
  // aside first (the name is missing for that moment only).
  if (GetLastError() == ERROR_ACCESS_DENIED) {
    OwnedHandle old = openForRemoval(target);
    if (old && unlinkOpen(old.get(), reach_) && MoveFileExW(source.c_str(), target.c_str(), flags)) return true;
  }
  setErrnoFromLast();
  return false;
}

bool Folder::remove(const std::string& name) const {
  if (!plainName(name)) {
    errno = EINVAL;
    return false;
  }
  OwnedHandle h = openForRemoval(widen(reach_ + "\\" + name));
  return h && unlinkOpen(h.get(), reach_);
}

bool Folder::has(const std::string& name) const {
  if (!plainName(name)) return true;
  if (GetFileAttributesW(widen(reach_ + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD err = GetLastError();
  return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
}

std::vector<std::string> Folder::names() const {
  std::vector<std::string> out;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileExW(widen(reach_ + "\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                 nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    std::string n = narrow(found.cFileName);
    if (n != "." && n != "..") out.push_back(std::move(n));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return out;
}

OwnedFd openForReading(const std::string& path) { return descriptorOf(openReadHandle(widen(path)), _O_RDONLY); }

bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    int w = _write(fd, data, chunk);
    if (w < 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

long long readAt(int fd, char* buf, size_t n, int64_t offset) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (ReadFile(h, buf, want, &got, &at)) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  setErrnoFromLast();
  return -1;
}

std::optional<FileInfo> fileInfo(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return std::nullopt;
  }
  return infoOf(h);
}

bool lockExclusiveNow(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  // One byte far past any real data: Windows locks are mandatory for the bytes they cover.
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

std::string joinPath(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

std::string parentOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? "." : path.substr(0, at);
}
