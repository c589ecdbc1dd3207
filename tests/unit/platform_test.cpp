// The platform layer's own calls: the data folder, descriptor limits,
// terminals and interrupts.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/interrupt.h"
#include "platform/platform.h"

#ifdef _WIN32

TEST(DataFolder, RoamingApplicationDataAndUsersTemporaryFolder) {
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

TEST(DataFolder, FromTheEnvironment) {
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
