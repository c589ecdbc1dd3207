#include "proc_util.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

extern char** environ;

namespace proc {

const Wine& wine() {
  static const Wine w = [] {
    auto var = [](const char* name) { const char* v = getenv(name); return std::string(v ? v : ""); };
    Wine r{var("VANTIRO_PROC_WINE"), var("VANTIRO_PROC_PROGRAM"), var("VANTIRO_PROC_WINE_TEMPLATE")};
    if (r.on() && (r.program.empty() || r.prefixTemplate.empty())) {
      fprintf(stderr, "VANTIRO_PROC_WINE needs VANTIRO_PROC_PROGRAM and VANTIRO_PROC_WINE_TEMPLATE\n");
      std::exit(1);
    }
    return r;
  }();
  return w;
}

namespace {

std::string wineserverPath() { return std::filesystem::path(wine().loader).parent_path() / "wineserver"; }

// Runs a command with `env` and waits for it; its exit status, or -1.
int runWith(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Child c = start(args, env);
  if (c.pid < 0 || !c.wait(std::chrono::seconds(60))) return -1;
  return c.status;
}

std::string netns(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec).string();
}

}  // namespace

Sandbox::Sandbox(const std::string& user) {
  char tmpl[] = "/tmp/vantiro-proc-XXXXXX";
  home = root = mkdtemp(tmpl);
  recordFile = home + "/browser-calls";
  recorder = home + "/browser.sh";
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << recordFile << "'\n";
  chmod(recorder.c_str(), 0755);
  if (!wine().on()) {
    if (!user.empty()) {
      home += "/" + user;
      std::filesystem::create_directories(home);
    }
    return;
  }
  // A prefix of the sandbox's own whose wineserver starts here, in the
  // test's namespace, before any Wine process: the sockets Wine makes for
  // the program are the wineserver's.
  winePrefix = home + "/wine";
  if (runWith({"/bin/cp", "-a", wine().prefixTemplate, winePrefix}, {"PATH=/usr/bin:/bin"}) != 0) {
    ADD_FAILURE() << "cannot copy the Wine prefix " << wine().prefixTemplate;
    return;
  }
  Child server = start({wineserverPath(), "-f", "-p"}, {"WINEPREFIX=" + winePrefix, "PATH=/usr/bin:/bin"});
  wineserver = server.pid;
  server.pid = -1;  // ended by `wineserver -k` in the destructor
  if (netns(wineserver).empty() || netns(wineserver) != netns(getpid()) || netns(wineserver) == netns(1)) {
    ADD_FAILURE() << "the wineserver is not in the test's own network namespace";
    kill(wineserver, SIGKILL);
    waitpid(wineserver, nullptr, 0);
    wineserver = -1;
    std::exit(1);
  }
  // The user's profile folder; a name of the test's own is set as the
  // AppData folder of the shell's registry, which the program reads.
  profile = "root";
  if (!user.empty()) {
    profile = user;
    std::filesystem::create_directories(std::filesystem::path(dataDir()).parent_path());
    runWith({wine().loader, "reg", "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
             "/v", "AppData", "/t", "REG_EXPAND_SZ", "/d", "C:\\users\\" + user + "\\AppData\\Roaming", "/f"},
            env());
  }
  // The shell's opener runs the recorder as the system's browser.
  runWith({wine().loader, "reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/d", recorder, "/f"},
          env());
}

Sandbox::~Sandbox() {
  if (wineserver > 0) {
    runWith({wineserverPath(), "-k"}, {"WINEPREFIX=" + winePrefix, "PATH=/usr/bin:/bin"});
    waitpid(wineserver, nullptr, 0);
  }
  std::filesystem::remove_all(root);
}

std::vector<std::string> Sandbox::openerArguments() const {
  std::vector<std::string> lines;
  std::ifstream in(recordFile);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> Sandbox::browserCalls() const {
  std::vector<std::string> lines = openerArguments();
  for (std::string& l : lines) {
    if (l.rfind("file://", 0) != 0) continue;
    std::string target = launchTarget(l);
    if (!target.empty()) l = target;
  }
  return lines;
}

std::vector<std::string> Sandbox::env() const {
  std::vector<std::string> e = {"HOME=" + home, "XDG_CONFIG_HOME=", "BROWSER=" + recorder, "PATH=/usr/bin:/bin",
                                "TZ=UTC"};
  if (wine().on()) {
    e.push_back("WINEPREFIX=" + winePrefix);
    e.push_back("WINEDEBUG=-all");
    // Wine turns Unix file names and arguments to UTF-16 by the locale's
    // character set.
    e.push_back("LC_ALL=C.UTF-8");
  }
  return e;
}

Child start(const std::vector<std::string>& args, const std::vector<std::string>& env, long fileLimit,
            bool hardToo) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv, envp;
  std::vector<std::string> run = args;
  if (wine().on() && !run.empty() && run[0] == VANTIRO_BIN) {
    run[0] = wine().program;
    run.insert(run.begin(), wine().loader);
  }
  for (const auto& a : run) argv.push_back(const_cast<char*>(a.c_str()));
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
      if (hardToo) rl.rlim_max = rl.rlim_cur;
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

long descriptorCount(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return ec ? -1 : n;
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
    // Windows programs end their lines with CR LF.
    if (nl != std::string::npos) return out.substr(0, nl > 0 && wine().on() && out[nl - 1] == '\r' ? nl - 1 : nl);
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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string launchTarget(const std::string& fileAddress) {
  if (fileAddress.rfind("file://", 0) != 0) return "";
  std::string path;
  for (size_t i = 7; i < fileAddress.size(); ++i) {
    if (fileAddress[i] == '%' && i + 2 < fileAddress.size()) {
      path += static_cast<char>(std::stoi(fileAddress.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += fileAddress[i];
    }
  }
  const std::string page = readFile(path), open = "location.replace(\"";
  size_t at = page.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  size_t end = page.find('"', at);
  return end == std::string::npos ? "" : page.substr(at, end - at);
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

Running::Running(const std::vector<std::string>& args, long fileLimit, bool hardToo) {
  std::vector<std::string> argv = {VANTIRO_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  child = start(argv, sb.env(), fileLimit, hardToo);
  b = parseBanner(child.readLine(std::chrono::seconds(30)));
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
