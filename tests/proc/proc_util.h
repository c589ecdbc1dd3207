#pragma once
// Helpers for tests that start the real program. The test process moves into
// a network namespace of its own (only loopback) before any test runs, so the
// program and everything it opens stay off this machine's network.
#include <chrono>
#include <string>
#include <vector>
#include <sys/types.h>

namespace proc {

// A temporary HOME with a recorder script as $BROWSER.
struct Sandbox {
  Sandbox();
  ~Sandbox();
  std::string home;
  std::string dataDir() const { return home + "/.config/Tarnwick Scanner"; }
  std::string instancePath() const { return dataDir() + "/instance.json"; }
  std::string recorder;  // the BROWSER script
  std::string recordFile;
  std::vector<std::string> browserCalls() const;  // one line per call: the argument
  std::vector<std::string> env() const;
};

struct Child {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
  std::string out, err;
  int status = -1;  // exit status once ended, or 128+signal
  bool ended = false;

  // Reads standard output until a full line arrives or the time runs out.
  std::string readLine(std::chrono::milliseconds limit);
  // Waits for the end; false on time-out.
  bool wait(std::chrono::milliseconds limit);
  void kill(int sig);

  Child() = default;
  Child(Child&& o) noexcept { *this = std::move(o); }
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
};

// Starts args[0] with exactly `env`. A fileLimit of 0 or more becomes the
// child's soft limit of open descriptors (RLIMIT_NOFILE); below 0 it inherits ours.
Child start(const std::vector<std::string>& args, const std::vector<std::string>& env, long fileLimit = -1);

struct Reply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::string header(const std::string& name) const;  // first value, name without case
};

// One HTTP/1.1 request over a fresh connection to 127.0.0.1:port, written raw
// so tests control every header. Empty reply (status 0) when nothing came.
Reply request(int port, const std::string& method, const std::string& target,
              const std::vector<std::string>& headers, const std::string& body = "");

// One raw exchange: `raw` is sent as it stands over a fresh connection, and
// the answer is read until it is whole (by its Content-Length), the server
// closes, or `limit` has passed since the connection was made.
struct Exchange {
  Reply reply;                       // status 0 when no whole head came
  bool closed = false;               // the server ended the connection
  std::chrono::milliseconds took{};  // from connecting to the whole answer, the close, or giving up
};
Exchange exchange(int port, const std::string& raw, std::chrono::milliseconds limit);

// Reads an answer on a connected socket, as exchange does; `started` is when it began.
Exchange readAnswer(int fd, std::chrono::steady_clock::time_point started, std::chrono::milliseconds limit);

// A blocking connection to 127.0.0.1:port made within `limit`, or -1.
int connectWithin(int port, std::chrono::milliseconds limit);

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// Parses "Tarnwick Vantiro 1.0.0 running at http://127.0.0.1:PORT/#TOKEN".
struct Banner {
  bool ok = false;
  std::string url, token;
  int port = 0;
  // The two headers the guard asks of every API request.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port); }
  std::string tok() const { return "X-Token: " + token; }
};
Banner parseBanner(const std::string& line);

// The program started in a sandbox of its own, with its banner read (b.ok
// false when none came within 10 s). `args` follow the program's path.
struct Running {
  explicit Running(const std::vector<std::string>& args = {"--no-browser", "--port", "0"}, long fileLimit = -1);
  Sandbox sb;
  Child child;
  Banner b;
};

}  // namespace proc
