#include "proc_util.h"

#include "loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace proc {

Sandbox::Sandbox() {
  char tmpl[] = "/tmp/vantiro-proc-XXXXXX";
  home = mkdtemp(tmpl);
  recordFile = home + "/browser-calls";
  recorder = home + "/browser.sh";
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << recordFile << "'\n";
  chmod(recorder.c_str(), 0755);
}

Sandbox::~Sandbox() { std::filesystem::remove_all(home); }

std::vector<std::string> Sandbox::browserCalls() const {
  std::vector<std::string> lines;
  std::ifstream in(recordFile);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> Sandbox::env() const {
  return {"HOME=" + home, "XDG_CONFIG_HOME=", "BROWSER=" + recorder, "PATH=/usr/bin:/bin", "TZ=UTC"};
}

Child start(const std::vector<std::string>& args, const std::vector<std::string>& env, long fileLimit) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    if (fileLimit >= 0) {
      rlimit rl{};
      getrlimit(RLIMIT_NOFILE, &rl);
      rl.rlim_cur = static_cast<rlim_t>(fileLimit);
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  c.outFd = out[0];
  c.errFd = err[0];
  return c;
}

static void drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

std::string Child::readLine(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    size_t nl = out.find('\n');
    if (nl != std::string::npos) return out.substr(0, nl);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{outFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(outFd, buf, sizeof buf);
    if (n <= 0) return "";
    out.append(buf, static_cast<size_t>(n));
  }
}

bool Child::wait(std::chrono::milliseconds limit) {
  if (ended) return true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      ended = true;
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      fcntl(outFd, F_SETFL, O_NONBLOCK);
      fcntl(errFd, F_SETFL, O_NONBLOCK);
      drain(outFd, out);
      drain(errFd, err);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(10000);
  }
}

void Child::kill(int sig) {
  if (pid > 0 && !ended) ::kill(pid, sig);
}

static void release(Child& c) {
  if (c.pid > 0 && !c.ended) {
    ::kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
  }
  if (c.outFd >= 0) close(c.outFd);
  if (c.errFd >= 0) close(c.errFd);
}

Child& Child::operator=(Child&& o) noexcept {
  if (this == &o) return *this;
  release(*this);
  pid = o.pid;
  outFd = o.outFd;
  errFd = o.errFd;
  out = std::move(o.out);
  err = std::move(o.err);
  status = o.status;
  ended = o.ended;
  o.pid = -1;
  o.outFd = o.errFd = -1;
  return *this;
}

Child::~Child() { release(*this); }

std::string Reply::header(const std::string& name) const {
  std::istringstream in(head);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (strcasecmp(line.substr(0, colon).c_str(), name.c_str()) != 0) continue;
    std::string v = line.substr(colon + 1);
    return v.substr(v.find_first_not_of(' ') == std::string::npos ? v.size() : v.find_first_not_of(' '));
  }
  return "";
}

Reply request(int port, const std::string& method, const std::string& target,
              const std::vector<std::string>& headers, const std::string& body) {
  Reply r;
  int fd = loopbackConnect(port);
  if (fd < 0) return r;
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[8192];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.head = all.substr(0, end);
  r.body = all.substr(end + 4);
  if (r.head.size() > 12) r.status = std::atoi(r.head.substr(9, 3).c_str());
  return r;
}

// The head and body of an answer once `all` holds a whole one (by its
// Content-Length, or up to the close when it has none).
static bool splitAnswer(const std::string& all, bool closed, Reply& r) {
  size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  r.head = all.substr(0, end);
  r.body = all.substr(end + 4);
  r.status = r.head.size() > 12 ? std::atoi(r.head.substr(9, 3).c_str()) : 0;
  std::string length = r.header("Content-Length");
  if (length.empty()) return closed;
  size_t want = std::strtoul(length.c_str(), nullptr, 10);
  if (r.body.size() < want) return false;
  r.body.resize(want);
  return true;
}

Exchange readAnswer(int fd, std::chrono::steady_clock::time_point started, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  Exchange x;
  std::string all;
  auto deadline = started + limit;
  char buf[65536];
  for (;;) {
    x.took = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - started);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    x.took = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - started);
    if (n <= 0) {
      x.closed = true;
      break;
    }
    all.append(buf, static_cast<size_t>(n));
    if (Reply r; splitAnswer(all, false, r)) {
      x.reply = r;
      return x;
    }
  }
  splitAnswer(all, x.closed, x.reply);  // a head without all of its body is kept as it came
  return x;
}

int connectWithin(int port, std::chrono::milliseconds limit) {
  int fd = loopbackConnect(port, true);
  if (fd < 0) return -1;
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  if (poll(&p, 1, static_cast<int>(limit.count())) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
      err != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Exchange exchange(int port, const std::string& raw, std::chrono::milliseconds limit) {
  auto started = std::chrono::steady_clock::now();
  Exchange x;
  int fd = connectWithin(port, limit);
  if (fd < 0) {
    x.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return x;
  }
  if (sendAll(fd, raw)) x = readAnswer(fd, started, limit);
  close(fd);
  return x;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

Banner parseBanner(const std::string& line) {
  Banner b;
  const std::string prefix = "Tarnwick Vantiro 1.0.0 running at http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) return b;
  size_t slash = line.find("/#", prefix.size());
  if (slash == std::string::npos) return b;
  b.port = std::atoi(line.substr(prefix.size(), slash - prefix.size()).c_str());
  b.token = line.substr(slash + 2);
  b.url = line.substr(std::string("Tarnwick Vantiro 1.0.0 running at ").size());
  b.ok = b.port > 0;
  return b;
}

Running::Running(const std::vector<std::string>& args, long fileLimit) {
  std::vector<std::string> argv = {VANTIRO_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  child = start(argv, sb.env(), fileLimit);
  b = parseBanner(child.readLine(std::chrono::seconds(10)));
}

}  // namespace proc

// Every test process gets a network namespace of its own with loopback up.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) listing = true;
  if (!listing) {
    if (unshare(CLONE_NEWNET) != 0) {
      fprintf(stderr, "cannot make a network namespace (needs root): %s\n", strerror(errno));
      return 1;
    }
    if (system("ip link set lo up") != 0) {
      fprintf(stderr, "cannot bring loopback up\n");
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
