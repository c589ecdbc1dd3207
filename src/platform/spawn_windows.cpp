// Windows: CreateProcess with the program's own path, no shell, no console
// window and no inherited handles.
#include "platform/spawn.h"

#include <windows.h>

#include "platform/wide.h"

namespace {

// The program's full path: argv[0] as it is when it holds a folder, else
// looked up as the system looks up programs (adding ".exe"); empty when none.
std::wstring programPath(const std::string& name) {
  if (name.empty()) return L"";
  const std::wstring wide = widen(name);
  std::wstring full(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD n = SearchPathW(nullptr, wide.c_str(), L".exe", DWORD(full.size()), full.data(), nullptr);
    if (n == 0) return L"";
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
  return L"";
}

}  // namespace

std::wstring commandLineArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are escaped, and so is the quote.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');  // before the closing quote
  out += L'"';
  return out;
}

bool spawnDetached(const std::vector<std::string>& argv) {
  const std::wstring exe = programPath(argv.empty() ? "" : argv[0]);
  if (exe.empty()) return false;
  std::wstring line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += L' ';
    line += commandLineArgument(widen(a));
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, nullptr, &start, &started))
    return false;
  // Nothing waits for it: closing the handles leaves nothing behind.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}
