#include "platform/interrupt.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

std::atomic<bool> caught{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void noteInterrupt(int) { caught.store(true, std::memory_order_relaxed); }

}  // namespace

void catchInterrupt() {
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool interruptCaught() { return caught.load(std::memory_order_relaxed); }

bool isTerminal(int fd) { return ::isatty(fd) == 1; }
