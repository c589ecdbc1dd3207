// The platform layer's own calls: the data folder, descriptor limits,
// terminals and interrupts.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/interrupt.h"
#include "platform/platform.h"
#ifdef _WIN32
#include "platform/wide.h"
#else
#include "tempfolder.h"
#endif

#ifdef _WIN32

TEST(DataFolderPath, RoamingApplicationDataAndUsersTemporaryFolder) {
  const char* appdata = std::getenv("APPDATA");
  ASSERT_TRUE(appdata && *appdata) << "no %APPDATA% to compare with";
  const DataFolder f = dataFolder();
  EXPECT_EQ(f.path, std::string(appdata) + "\\Tarnwick Scanner");
  EXPECT_EQ(f.mode, 0755u);

  const DataFolder t = tempDataFolder();
  std::string temp = std::filesystem::temp_directory_path().string();
  while (!temp.empty() && (temp.back() == '\\' || temp.back() == '/')) temp.pop_back();
  EXPECT_EQ(t.path, temp + "\\Tarnwick Scanner");
  EXPECT_EQ(t.mode, 0700u);
  EXPECT_FALSE(runtimeFolder().has_value());
}

// The shell's "open" verb runs what it is given: a command script stands in
// for the browser, in a folder whose name is not ASCII.
TEST(Opener, ShellOpenVerbRunsTheTarget) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / fs::path(widen("vantiro-\xc3\xb6" "ffnen-" + std::to_string(GetCurrentProcessId())));
  fs::create_directories(dir);
  std::ofstream(dir / "open.cmd") << "echo ran> \"%~dp0ran.txt\"\r\n";
  openURL(narrow((dir / "open.cmd").wstring()));
  for (int i = 0; i < 500 && !fs::exists(dir / "ran.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(dir / "ran.txt")) << "the target was not opened";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the script lets go of its folder
  fs::remove_all(dir);
}

TEST(DescriptorLimit, FilesAreBoundSocketsAreNot) {
  const size_t before = raiseDescriptorLimit(0);
  EXPECT_EQ(before, size_t(_getmaxstdio())) << "the limit in force is the C runtime's";
  const size_t raised = raiseDescriptorLimit(65536);
  EXPECT_GE(raised, 2048u);
  EXPECT_EQ(raised, size_t(_getmaxstdio()));
  EXPECT_EQ(raiseDescriptorLimit(100), raised) << "a smaller wish never lowers the limit";
  EXPECT_FALSE(descriptorsLeft().has_value()) << "sockets have no small limit";
}

TEST(Terminal, NulIsNoConsole) {
  // The null device is a character device, which the C runtime calls a tty.
  const int fd = _open("NUL", _O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(_isatty(fd), 0);
  EXPECT_FALSE(isTerminal(fd));
  _close(fd);
}

TEST(Interrupt, FirstCtrlCIsNoted) {
  catchInterrupt();
  // A test run without a console (output to a pipe) makes one of its own.
  const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) || (AllocConsole() && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  if (!sent) GTEST_SKIP() << "no console to send Ctrl-C to";
  for (int i = 0; i < 200 && !interruptCaught(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(interruptCaught());
}

#else

TEST(DataFolderPath, FromTheEnvironment) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* n : {"XDG_CONFIG_HOME", "HOME", "TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(n);
    saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
  }
  auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  const std::string uid = std::to_string(geteuid());
  struct Case {
    const char *xdg, *home, *tmp;
    std::string want;
    unsigned mode;
  } cases[] = {
      {"/x/conf", "/home/u", nullptr, "/x/conf/Tarnwick Scanner", 0755},
      {"conf", "/home/u", nullptr, "/home/u/.config/Tarnwick Scanner", 0755},  // a relative one is ignored
      {nullptr, "/home/u", nullptr, "/home/u/.config/Tarnwick Scanner", 0755},
      {nullptr, "", "/t", "/t/Tarnwick Scanner-" + uid, 0700},
      {nullptr, nullptr, nullptr, "/tmp/Tarnwick Scanner-" + uid, 0700},
  };
  for (const Case& c : cases) {
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    set("TMPDIR", c.tmp);
    const DataFolder f = dataFolder();
    EXPECT_EQ(f.path, c.want);
    EXPECT_EQ(f.mode, c.mode) << c.want;
  }
  set("XDG_RUNTIME_DIR", "/run/user/7");
  EXPECT_EQ(runtimeFolder(), std::optional<std::string>("/run/user/7"));
  set("XDG_RUNTIME_DIR", "run");
  EXPECT_FALSE(runtimeFolder().has_value());
  for (const Saved& s : saved) set(s.name, s.value ? s.value->c_str() : nullptr);
}

// $BROWSER gets the address as one argument, whatever it holds.
TEST(Opener, BrowserGetsTheAddressAsOneArgument) {
  TempFolder root;
  const std::string opener = root.file("browser"), seen = root.file("seen");
  spit(opener, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > \"$0.tmp\" && mv \"$0.tmp\" " + seen + "\n");
  chmod(opener.c_str(), 0700);
  const char* was = std::getenv("BROWSER");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  setenv("BROWSER", opener.c_str(), 1);
  const std::string address = "http://127.0.0.1:8080/#a b;$(touch x)'\"";
  openURL(address);
  if (saved) setenv("BROWSER", saved->c_str(), 1);
  else unsetenv("BROWSER");
  for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(seen);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, address + "|1");
}

TEST(DescriptorLimit, OpenDescriptorsAreCounted) {
  const std::optional<size_t> before = descriptorsLeft();
  ASSERT_TRUE(before.has_value());
  std::vector<int> fds;
  for (int i = 0; i < 10; ++i) fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const std::optional<size_t> after = descriptorsLeft();
  for (int fd : fds) close(fd);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*before - *after, 10u);
}

TEST(Terminal, NullDeviceIsNoTerminal) {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(isTerminal(fd));
  close(fd);
}

TEST(Interrupt, FirstSigintIsNotedTheNextHasItsDefaultEffect) {
  catchInterrupt();
  std::raise(SIGINT);
  EXPECT_TRUE(interruptCaught());
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

#endif
