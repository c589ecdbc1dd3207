#include "platform/spawn.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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

// Forks and execs; in the child only async-signal-safe calls are made.
pid_t startChild(const std::vector<std::string>& argv, int outFd) {
  std::string exe = findInPath(argv.empty() ? "" : argv[0]);
  if (exe.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(devnull, 0);
    dup2(outFd >= 0 ? outFd : devnull, 1);
    dup2(devnull, 2);
    closeFrom(3);
    execv(exe.c_str(), args.data());
    _exit(127);
  }
  close(devnull);
  return pid;
}

}  // namespace

bool spawnDetached(const std::vector<std::string>& argv) {
  pid_t pid = startChild(argv, -1);
  if (pid < 0) return false;
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string runCapture(const std::vector<std::string>& argv, size_t maxBytes, bool* ok) {
  if (ok) *ok = false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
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
  if (pid >= 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return out;
}
