// Windows: Ctrl-C and Ctrl-Break from the console.
#include "platform/interrupt.h"

#include <windows.h>
#include <io.h>

#include <atomic>

namespace {

std::atomic<bool> caught{false};

// Runs on a thread the system starts for the event. The first Ctrl-C or
// Ctrl-Break is noted and handled; a later one passes on to the system's
// handler, which ends the process.
BOOL WINAPI noteInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  return caught.exchange(true, std::memory_order_relaxed) ? FALSE : TRUE;
}

}  // namespace

void catchInterrupt() { SetConsoleCtrlHandler(noteInterrupt, TRUE); }

bool interruptCaught() { return caught.load(std::memory_order_relaxed); }

// A console, not merely a character device (NUL is one too).
bool isTerminal(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}
