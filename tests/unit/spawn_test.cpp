#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/spawn.h"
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
