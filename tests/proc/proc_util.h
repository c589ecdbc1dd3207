#pragma once
// Helpers for tests that start the real program. The test process moves into
// a network namespace of its own (only loopback) before any test runs, so the
// program and everything it opens stay off this machine's network.
#include <chrono>
#include <string>
#include <vector>
#include <sys/types.h>

#include "http_client.h"

namespace proc {

// The Windows program under Wine instead of the Linux one: set by
// tests/windows/run_proc.sh through the environment. VANTIRO_PROC_WINE names
// the Wine loader, VANTIRO_PROC_PROGRAM vantiro.exe, and
// VANTIRO_PROC_WINE_TEMPLATE a Wine prefix made once, which each sandbox
// copies and gives a wineserver of its own, started in the test's network
// namespace and checked to be there before the program starts.
struct Wine {
  std::string loader, program, prefixTemplate;
  bool on() const { return !loader.empty(); }
};
const Wine& wine();

// A temporary HOME with a recorder script as $BROWSER. `user` (when not
// empty) is a folder inside it that becomes HOME on Linux and the user's
// profile folder under Wine, so the data folder's path holds its letters.
struct Sandbox {
  explicit Sandbox(const std::string& user = "");
  ~Sandbox();
  std::string root;  // the temporary folder, removed at the end
  std::string home;
  // Under Wine: the copy of the prefix, and its wineserver (or -1).
  std::string winePrefix;
  pid_t wineserver = -1;
  std::string profile;  // Windows profile folder name under Wine
  std::string dataDir() const {
    if (wine().on())
      return winePrefix + "/drive_c/users/" + profile + "/AppData/Roaming/Tarnwick Scanner";
    return home + "/.config/Tarnwick Scanner";
  }
  std::string instancePath() const { return dataDir() + "/instance.json"; }
  std::string recorder;  // the BROWSER script
  std::string recordFile;
  // One line per call: the argument, or for the program's launch page (a
  // file: address) the address that page sends the browser on to.
  std::vector<std::string> browserCalls() const;
  std::vector<std::string> openerArguments() const;  // one line per call: the argument as given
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
// child's soft limit of open descriptors (RLIMIT_NOFILE), and with `hardToo`
// its hard limit as well (the program cannot raise it then); below 0 it
// inherits ours.
Child start(const std::vector<std::string>& args, const std::vector<std::string>& env, long fileLimit = -1,
            bool hardToo = false);

// The tests' one HTTP client (tests/common/http_client.h), under the names
// these tests use.
using testhttp::Exchange;
using testhttp::exchange;
using testhttp::readAnswer;
using testhttp::Reply;
using testhttp::request;

std::string readFile(const std::string& path);
// The address a launch page at a file: address sends the browser on to; ""
// when it cannot be read.
std::string launchTarget(const std::string& fileAddress);
// How many descriptors a process holds, or -1.
long descriptorCount(pid_t pid);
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
  explicit Running(const std::vector<std::string>& args = {"--no-browser", "--port", "0"}, long fileLimit = -1,
                   bool hardToo = false);
  Sandbox sb;
  Child child;
  Banner b;
};

}  // namespace proc
