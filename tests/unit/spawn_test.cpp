#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/spawn.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

// What the started program's C runtime reads back is what was asked for.
TEST(Spawn, ArgumentsSurviveTheCommandLine) {
  const std::vector<std::wstring> args = {
      L"plain",        L"two words", L"",           L"quote\"inside", L"ends in a slash\\", L"a\\\\b",
      L"\\\"",      L"tab\there", L"trailing\\\\", L"\"quoted\"", L"ünïcode €",
  };
  std::wstring line = L"prog";
  for (const std::wstring& a : args) line += L" " + commandLineArgument(a);
  int n = 0;
  LPWSTR* got = CommandLineToArgvW(line.c_str(), &n);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(size_t(n), args.size() + 1) << std::filesystem::path(line).string();
  for (size_t i = 0; i < args.size(); ++i) EXPECT_TRUE(args[i] == got[i + 1]) << "argument " << i;
  LocalFree(got);
}

TEST(Spawn, DetachedProgramRuns) {
  const std::filesystem::path made =
      std::filesystem::temp_directory_path() / ("vantiro-spawn-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(made);
  ASSERT_TRUE(spawnDetached({"cmd.exe", "/c", "mkdir", made.string()}));
  for (int i = 0; i < 500 && !std::filesystem::exists(made); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(made)) << "the program did not run";
  std::filesystem::remove_all(made);
  EXPECT_FALSE(spawnDetached({"no-such-program-here"}));
}

#else
#include <sys/wait.h>
#include <unistd.h>

#include "tempfolder.h"

TEST(Spawn, DetachedProgramNeedsNoReaper) {
  auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  const auto before = threads();
  TempFolder root;
  const std::string mark = root.file("ran");
  ASSERT_TRUE(spawnDetached({"sh", "-c", "sleep 0.3; echo ran > \"$0\"", mark}));
  EXPECT_EQ(threads(), before) << "a thread waits for the program";
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child of this process is left to reap";
  EXPECT_EQ(errno, ECHILD);
  for (int i = 0; i < 300 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(mark)) << "the program did not run";
  EXPECT_FALSE(spawnDetached({"no-such-program-here"}));
}

#endif
