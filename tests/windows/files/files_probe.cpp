// A probe of the Windows files unit that also prints what the system did
// with each call (the DACLs it reports, links and junctions it makes, device
// names), for running under Wine or on Windows, where parts of the security
// and reparse-point calls differ. Exits non-zero when a check fails. Built by
// hand, e.g. from the tree's root:
//   x86_64-w64-mingw32-g++-posix -std=c++20 -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -Isrc -Itests/common \
//     tests/windows/files/files_probe.cpp src/platform/files_windows.cpp src/platform/wide_windows.cpp \
//     src/platform/calendar_windows.cpp -static -ladvapi32 -o files_probe.exe
// Arguments name further folders to open and report on (say, a Unix link
// seen through Wine's Z: drive).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>
#include <io.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <chrono>

#include "permissions.h"
#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/wide.h"
#include "platform/platform.h"

static int fails = 0;
#define CHECK(c, what)                                                     \
  do {                                                                     \
    bool ok_ = (c);                                                        \
    if (!ok_) ++fails;                                                     \
    std::printf("%s %s\n", ok_ ? "PASS" : "FAIL", what);                    \
  } while (0)

static std::string sidText(PSID sid) {
  LPWSTR s = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &s)) return "?";
  std::string out = narrow(s);
  LocalFree(s);
  return out;
}

static void dumpSecurity(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD e = GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                  nullptr, &sd);
  if (e != ERROR_SUCCESS) {
    std::printf("  security of %s: error %lu\n", path.c_str(), e);
    return;
  }
  std::printf("  security of %s: owner %s, dacl %s", path.c_str(), sidText(owner).c_str(), dacl ? "" : "NULL");
  if (dacl) {
    std::printf("%u ACEs:", dacl->AceCount);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      GetAce(dacl, i, &ace);
      auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      std::printf(" [type %u flags 0x%x mask 0x%lx %s]", a->Header.AceType, a->Header.AceFlags, a->Mask,
                  sidText(&a->SidStart).c_str());
    }
  }
  std::printf("\n");
  LocalFree(sd);
}

static std::string readAll(const Folder& f, const std::string& name) {
  auto r = f.readRegular(name, 1 << 20);
  return r ? r->text : std::string("<none>");
}

static bool writeFile(const Folder& f, const std::string& name, const std::string& text) {
  OwnedFd fd = f.createFresh(name, 0644);
  return fd.valid() && writeAll(fd.get(), text.data(), text.size()) && fd.closeNow();
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    Result<Folder> r = Folder::open(argv[i]);
    std::printf("  Folder::open(%s) [made on the Unix side]: %s, attributes 0x%lx\n", argv[i], r.ok() ? "opened" : r.status().message().c_str(), GetFileAttributesW(widen(argv[i]).c_str()));
  }
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  const std::string base = narrow(tmp) + "vantiro-Größe-日本-" + std::to_string(GetCurrentProcessId());
  const std::string dir = base + "\\Données";
  {
    HANDLE tok;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tok);
    std::vector<unsigned char> b(256);
    DWORD n;
    GetTokenInformation(tok, TokenUser, b.data(), b.size(), &n);
    std::printf("process user %s\n", sidText(reinterpret_cast<TOKEN_USER*>(b.data())->User.Sid).c_str());
  }

  {
    DataFolder t = tempDataFolder();
    std::printf("  tempDataFolder: %s (mode %o)\n", t.path.c_str(), t.mode);
    Status made = prepareFolder(t.path, t.mode);
    CHECK(made.ok(), "the temporary data folder is made and accepted");
  }
  Status prep = prepareFolder(dir, 0755);
  std::printf("  prepareFolder: %s\n", prep.ok() ? "OK" : prep.message().c_str());
  CHECK(prep.ok(), "prepareFolder makes a non-ASCII data folder and its parents");
  dumpSecurity(base);
  dumpSecurity(dir);

  Result<Folder> opened = Folder::open(dir);
  if (!opened.ok()) {
    std::printf("FAIL open: %s\n", opened.status().message().c_str());
    return 1;
  }
  const Folder& f = *opened;

  CHECK(f.writeOwnerOnly("instance.json", "{\"URL\":\"one\"}"), "writeOwnerOnly writes the instance file");
  dumpSecurity(dir + "\\instance.json");
  CHECK(f.writeOwnerOnly("instance.json", "{\"URL\":\"two\"}"), "writeOwnerOnly replaces it with a new file");
  CHECK(readAll(f, "instance.json") == "{\"URL\":\"two\"}", "readRegular reads the new text");
  {
    HANDLE h = CreateFileW(widen(dir + "\\instance.json").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD e = GetLastError();
    CHECK(h == INVALID_HANDLE_VALUE && e == ERROR_FILE_EXISTS, "CREATE_NEW on a taken name fails ERROR_FILE_EXISTS");
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }

  // MoveFileExW replacing a file whole.
  CHECK(writeFile(f, "library.json", "old") && writeFile(f, "library.json.tmp", "new"), "two files written");
  CHECK(f.rename("library.json.tmp", "library.json"), "rename replaces an existing file (MoveFileExW)");
  CHECK(readAll(f, "library.json") == "new" && !f.has("library.json.tmp"), "the replaced file holds the new text");

  {
    auto reader = f.readRegular("library.json", 100);
    CHECK(reader && writeFile(f, "library.json.tmp", "newer"), "index held open by a reader, new one written");
    CHECK(f.rename("library.json.tmp", "library.json"), "rename replaces a file a reader holds open");
    CHECK(readAll(f, "library.json") == "newer" && reader && reader->text == "new", "the reader keeps the old text");
  }

  // A manual with a non-ASCII name, read at an offset.
  const std::string manual = "Handbuch-Größe-日本語-Ωμέγα.pdf";
  CHECK(writeFile(f, manual, "0123456789"), "a non-ASCII manual name is created");
  {
    bool listed = false;
    for (const std::string& n : f.names()) listed = listed || n == manual;
    CHECK(listed, "names() lists it under the same UTF-8 name");
    OwnedFd fd = f.openRegular(manual);
    auto info = fd.valid() ? fileInfo(fd.get()) : std::nullopt;
    CHECK(info && info->regular && info->size == 10, "fileInfo: regular, 10 bytes");
    std::time_t now = std::time(nullptr);
    CHECK(info && info->mtime > now - 300 && info->mtime < now + 300, "fileInfo: mtime is about now");
    char buf[8] = {};
    CHECK(fd.valid() && readAt(fd.get(), buf, 4, 3) == 4 && std::memcmp(buf, "3456", 4) == 0, "readAt reads at an offset");
    CHECK(fd.valid() && readAt(fd.get(), buf, 4, 10) == 0, "readAt at the end gives 0");
    CHECK(fd.valid() && readAt(fd.get(), buf, 2, 0) == 2 && std::memcmp(buf, "01", 2) == 0, "readAt does not use a shared position");
  }

  // Names that would leave the folder.
  CHECK(!f.openRegular("..\\instance.json").valid() && errno == EINVAL, "a name with a separator is refused");
  CHECK(!f.sub("..", 0755).ok(), "sub(\"..\") is refused");
  CHECK(!f.createFresh("x:stream", 0600).valid(), "a stream name is refused");

  // Subfolder.
  Result<Folder> manuals = f.sub("manuals", 0755);
  CHECK(manuals.ok(), "sub makes and opens the manuals folder");
  if (!manuals.ok()) std::printf("  %s\n", manuals.status().message().c_str());

  // The held folder can be neither renamed nor removed.
  {
    Result<Folder> empty = f.sub("held", 0755);
    const std::wstring held = widen(dir + "\\held");
    BOOL moved = MoveFileExW(held.c_str(), widen(dir + "\\held2").c_str(), 0);
    DWORD e1 = GetLastError();
    BOOL removed = RemoveDirectoryW(held.c_str());
    DWORD e2 = GetLastError();
    std::printf("  held folder: move %s (%lu), remove %s (%lu)\n", moved ? "succeeded" : "failed", e1,
                removed ? "succeeded" : "failed", e2);
    CHECK(empty.ok() && !moved, "a held folder cannot be renamed");
    CHECK(empty.ok() && !removed, "a held folder cannot be removed");
  }

  // Device names never block and are never taken for regular files.
  for (const char* dev : {"CON", "NUL", "COM1", "AUX", "CONIN$"}) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = f.readRegular(dev, 100);
    OwnedFd byPath = openForReading(dev);
    auto info = byPath.valid() ? fileInfo(byPath.get()) : std::nullopt;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("  %s: in folder %s; by path %s, %s (%lld ms)\n", dev, r ? "read!" : "refused",
                byPath.valid() ? "opened" : "not opened",
                info ? (info->regular ? "regular!" : "not regular") : "no info", static_cast<long long>(ms));
    CHECK(!r && !(info && info->regular), (std::string("device ") + dev + " is not read as a file").c_str());
  }

  // Reparse points: a symbolic link to a folder, to a file, and a junction.
  {
    const std::wstring target = widen(dir + "\\manuals");
    const std::string dlink = dir + "\\dirlink";
    BOOL made = CreateSymbolicLinkW(widen(dlink).c_str(), target.c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    std::printf("  CreateSymbolicLinkW (folder): %s (%lu), attributes 0x%lx\n", made ? "made" : "failed",
                made ? 0 : GetLastError(), GetFileAttributesW(widen(dlink).c_str()));
    if (made && GetFileAttributesW(widen(dlink).c_str()) == INVALID_FILE_ATTRIBUTES)
      std::printf("SKIP the link was reported made but cannot be reached (Wine)\n");
    else if (made) {
      Result<Folder> r = Folder::open(dlink);
      std::printf("  Folder::open(link): %s\n", r.ok() ? "opened" : r.status().message().c_str());
      CHECK(!r.ok() && r.status().message().find("link or junction") != std::string::npos,
            "a symbolic link to a folder is refused as a data folder");
      Result<Folder> s = f.sub("dirlink", 0755);
      CHECK(!s.ok(), "sub() refuses a symbolic link");
    }
    const std::string flink = dir + "\\filelink";
    made = CreateSymbolicLinkW(widen(flink).c_str(), widen(dir + "\\instance.json").c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    std::printf("  CreateSymbolicLinkW (file): %s (%lu), attributes 0x%lx\n", made ? "made" : "failed",
                made ? 0 : GetLastError(), GetFileAttributesW(widen(flink).c_str()));
    if (made) {
      CHECK(!f.readRegular("filelink", 100), "readRegular refuses a symbolic link to a file");
      CHECK(!openForReading(flink).valid() || !fileInfo(openForReading(flink).get())->regular,
            "openForReading + fileInfo refuse a symbolic link");
      OwnedFd w = f.createFresh("filelink", 0600);
      CHECK(w.valid() && readAll(f, "instance.json") == "{\"URL\":\"two\"}",
            "createFresh replaces the link itself, never writes through it");
    }
    // A junction (mount point) made by hand.
    const std::wstring junction = widen(dir + "\\junction");
    CreateDirectoryW(junction.c_str(), nullptr);
    HANDLE h = CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    std::wstring sub = L"\\??\\" + target;
    std::vector<unsigned char> buf(1024);
    auto* rp = reinterpret_cast<REPARSE_GUID_DATA_BUFFER*>(buf.data());  // header layout only
    (void)rp;
    struct MountPoint {
      DWORD tag;
      WORD length, reserved;
      WORD subOff, subLen, printOff, printLen;
      WCHAR path[1];
    };
    auto* mp = reinterpret_cast<MountPoint*>(buf.data());
    mp->tag = IO_REPARSE_TAG_MOUNT_POINT;
    mp->subOff = 0;
    mp->subLen = static_cast<WORD>(sub.size() * 2);
    mp->printOff = static_cast<WORD>(sub.size() * 2 + 2);
    mp->printLen = 0;
    std::memcpy(mp->path, sub.c_str(), (sub.size() + 1) * 2);
    mp->path[sub.size() + 1] = 0;
    mp->length = static_cast<WORD>(8 + (sub.size() + 2) * 2);
    DWORD got = 0;
    BOOL set = h != INVALID_HANDLE_VALUE &&
               DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), 8 + mp->length, nullptr, 0, &got, nullptr);
    std::printf("  junction (FSCTL_SET_REPARSE_POINT): %s (%lu), attributes 0x%lx\n", set ? "made" : "failed",
                set ? 0 : GetLastError(), GetFileAttributesW(junction.c_str()));
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (set) {
      Result<Folder> r = Folder::open(narrow(junction));
      std::printf("  Folder::open(junction): %s\n", r.ok() ? "opened" : r.status().message().c_str());
      CHECK(!r.ok(), "a junction is refused as a data folder");
    }
  }

  // A folder that Everyone may write to, and one with a NULL DACL.
  {
    const std::string shared = base + "\\shared";
    CHECK(prepareFolder(shared, 0700).ok(), "prepareFolder makes a second folder");
    const bool granted = letEveryoneWrite(shared);
    std::printf("  grant Everyone FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY: %s\n", granted ? "done" : "failed");
    dumpSecurity(shared);
    Result<Folder> r = Folder::open(shared);
    std::printf("  Folder::open(shared): %s\n", r.ok() ? "opened" : r.status().message().c_str());
    CHECK(!r.ok() && r.status().message().find("others can write to it") != std::string::npos,
          "a folder that Everyone may write to is refused");
    const std::string open = base + "\\nulldacl";
    CHECK(prepareFolder(open, 0700).ok(), "prepareFolder makes a third folder");
    DWORD e3 = SetNamedSecurityInfoW(const_cast<LPWSTR>(widen(open).c_str()), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, nullptr, nullptr);
    std::printf("  NULL DACL: SetNamedSecurityInfoW %lu\n", e3);
    dumpSecurity(open);
    Result<Folder> n = Folder::open(open);
    std::printf("  Folder::open(nulldacl): %s\n", n.ok() ? "opened" : n.status().message().c_str());
    CHECK(!n.ok(), "a folder with a NULL DACL is refused");
  }

  // Locks: a second holder is turned away until the first closes.
  {
    OwnedFd a = f.createFresh(".x.part", 0666);
    CHECK(a.valid() && lockExclusiveNow(a.get()), "the writer takes the lock");
    CHECK(writeAll(a.get(), "abc", 3), "the writer writes past the lock");
    OwnedFd b = f.openRegular(".x.part");
    CHECK(b.valid() && !lockExclusiveNow(b.get()), "a second opener cannot take it");
    char c[3];
    CHECK(b.valid() && readAt(b.get(), c, 3, 0) == 3, "the locked file can still be read");
    a.reset();
    CHECK(b.valid() && lockExclusiveNow(b.get()), "after the writer closes, the lock is free");
    CHECK(f.remove(".x.part"), "a file held open (shared delete) can be removed");
  }

  // removeIfSame keeps a file that replaced the one read.
  {
    auto was = f.readRegular("instance.json", 100);
    CHECK(was.has_value(), "instance file read");
    CHECK(f.writeOwnerOnly("instance.json", "{\"URL\":\"three\"}"), "instance file replaced while the old one is held");
    CHECK(was && !f.removeIfSame("instance.json", *was) && f.has("instance.json"), "removeIfSame keeps the newer file");
    auto now = f.readRegular("instance.json", 100);
    CHECK(now && f.removeIfSame("instance.json", *now) && !f.has("instance.json"), "removeIfSame removes the same file");
  }

  // Calendar.
  {
    auto tm = utcCalendar(1700000000);
    char b[64] = {};
    if (tm) std::strftime(b, sizeof b, "%a, %d %b %Y %H:%M:%S GMT", &*tm);
    CHECK(std::string(b) == "Tue, 14 Nov 2023 22:13:20 GMT", "utcCalendar + strftime");
    struct Case { const char* text; const char* fmt; bool ok; };
    const Case cases[] = {
        {"Tue, 14 Nov 2023 22:13:20 GMT", "%a, %d %b %Y %H:%M:%S GMT", true},
        {"Tuesday, 14-Nov-23 22:13:20 GMT", "%A, %d-%b-%y %H:%M:%S GMT", true},
        {"Tue Nov 14 22:13:20 2023", "%a %b %e %H:%M:%S %Y", true},
        {"Tue, 14 Nov 2023 22:13:20 GMT trailing", "%a, %d %b %Y %H:%M:%S GMT", false},
        {"not a date", "%a, %d %b %Y %H:%M:%S GMT", false},
        {"", "%a %b %e %H:%M:%S %Y", false},
        {"2023-11-14T22:13:20Z", "%A, %d-%b-%y %H:%M:%S GMT", false},
    };
    for (const Case& c : cases) {
      auto p = parseCalendar(c.text, c.fmt);
      auto t = p ? fromUTCCalendar(*p) : std::nullopt;
      bool good = c.ok ? (t && *t == 1700000000) : !p;
      std::printf("  parse \"%s\": %s\n", c.text, p ? (t ? std::to_string(*t).c_str() : "no time") : "nullopt");
      CHECK(good, (std::string("parseCalendar ") + c.text).c_str());
    }
    CHECK(localCalendar(1700000000).has_value(), "localCalendar");
  }

  {
    int gone = 0;
    for (const std::string& n : f.names()) gone += n.rfind(".gone-", 0) == 0;
    std::printf("  names left on their way out: %d\n", gone);
  }
  std::printf("%s: %d failed\n", fails ? "FAILED" : "ALL PASSED", fails);
  return fails ? 1 : 0;
}
