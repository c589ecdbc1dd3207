// Windows: the roaming application data folder, the shell's "open" verb as
// the opener, the neighbour table from GetIpNetTable2.
#include <winsock2.h>
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/neighbours.h"
#include "platform/platform.h"
#include "platform/wide.h"

namespace {

// A folder path as Windows writes it: no separator at its end.
std::string withoutTrailingSeparator(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// Hands `target` to the shell's "open" verb: the user's browser for an
// address, Explorer for a folder. No command line is built; nothing waits.
// The shell may hand the verb to extensions that need COM on this thread.
void openWithShell(const std::string& target) {
  const std::wstring wide = widen(target);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();  // not when the thread had COM in another mode
}

}  // namespace

DataFolder dataFolder() {
  PWSTR roaming = nullptr;
  const HRESULT got = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &roaming);
  std::string base = SUCCEEDED(got) && roaming ? narrow(roaming) : std::string();
  CoTaskMemFree(roaming);
  if (base.empty()) return tempDataFolder();
  return {withoutTrailingSeparator(base) + "\\Tarnwick Scanner", 0755};
}

DataFolder tempDataFolder() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  std::string base = n > 0 && n <= MAX_PATH + 1 ? narrow(std::wstring_view(buf, n)) : std::string();
  if (base.empty()) base = "C:\\Windows\\Temp";
  return {withoutTrailingSeparator(base) + "\\Tarnwick Scanner", 0700};
}

std::optional<std::string> runtimeFolder() { return std::nullopt; }

void openURL(const std::string& address) { openWithShell(address); }
void openFolder(const std::string& path) { openWithShell(path); }

std::optional<std::string> arpSource() {
  const std::optional<std::vector<NeighbourEntry>> entries = neighbourEntries();
  if (!entries) return std::nullopt;
  return neighbourTableText(*entries);
}

void prepareProcess() {
  // The C runtime's text mode would write each "\n" as "\r\n", and so turn
  // the CSV listing's "\r\n" into "\r\r\n"; the console and pipes take the
  // program's bytes as they are.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Text written to the console is UTF-8, as everywhere in the program, and
  // the progress line's terminal sequences (carriage return, erase to the
  // end of the line) work there as in a terminal.
  SetConsoleOutputCP(CP_UTF8);
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
      SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  // A failed file or drive access answers with an error instead of a dialog
  // box that would hold the program until someone clicks it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}
