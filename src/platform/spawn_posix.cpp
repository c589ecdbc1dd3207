#include "platform/spawn.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string findInPath(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  const std::string p(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    const std::string dir = end > start ? p.substr(start, end - start) : std::string(".");
    std::string full = dir + "/" + name;
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    start = end + 1;
  }
  return "";
}

void closeFrom(int lowest) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, lowest, ~0U, 0) == 0) return;
#endif
  for (int fd = lowest; fd < 1024; ++fd) close(fd);
}

// The command line as exec takes it; pointers into argv, which outlives it.
std::vector<char*> execArgs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// In a forked child: standard streams, no other descriptors, then the
// program. Only async-signal-safe calls.
[[noreturn]] void execChild(const std::string& exe, char* const* args, int devnull, int outFd) {
  dup2(devnull, 0);
  dup2(outFd >= 0 ? outFd : devnull, 1);
  dup2(devnull, 2);
  closeFrom(3);
  execv(exe.c_str(), args);
  _exit(127);
}

// Waits for a child; its wait status, or nothing when it cannot be waited for.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// Forks and execs; the child's pid, or -1.
pid_t startChild(const std::vector<std::string>& argv, int outFd) {
  std::string exe = findInPath(argv.empty() ? "" : argv[0]);
  if (exe.empty()) return -1;
  std::vector<char*> args = execArgs(argv);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) execChild(exe, args.data(), devnull, outFd);
  close(devnull);
  return pid;
}

}  // namespace

bool spawnDetached(const std::vector<std::string>& argv) {
  std::string exe = findInPath(argv.empty() ? "" : argv[0]);
  if (exe.empty()) return false;
  std::vector<char*> args = execArgs(argv);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return false;
  // The child only forks the program and ends, so the program is the
  // system's to reap, and the child is reaped here at once.
  pid_t child = fork();
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) execChild(exe, args.data(), devnull, -1);
    _exit(grandchild < 0 ? 1 : 0);
  }
  close(devnull);
  if (child < 0) return false;
  std::optional<int> status = reap(child);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::optional<std::string> runCapture(const std::vector<std::string>& argv, size_t maxBytes) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = startChild(argv, fds[1]);
  close(fds[1]);
  std::string out;
  if (pid >= 0) {
    char buf[8192];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (out.size() < maxBytes) out.append(buf, std::min<size_t>(n, maxBytes - out.size()));
    }
  }
  close(fds[0]);
  if (pid < 0) return std::nullopt;
  std::optional<int> status = reap(pid);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return out;
}
