// The page the browser is opened on: its text and file: address, where it
// is written, and that the run removes only its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/launch.h"
#include "tempfolder.h"

namespace {

#ifndef _WIN32
// Sets an environment variable for one scope; "" with `unset` removes it.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value, bool unset = false) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (unset) unsetenv(name);
    else setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};
#endif

}  // namespace

TEST(LaunchPage, TextAndFileAddress) {
  const std::string url = "http://127.0.0.1:47615/#0123456789abcdef0123456789abcdef";
  const std::string page = launchPageText(url);
  EXPECT_NE(page.find("location.replace(\"" + url + "\")"), std::string::npos) << page;
  EXPECT_NE(page.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
  // An address that could leave its quotes is never written into the page.
  for (const char* bad : {"http://127.0.0.1:5/#a\"b", "http://127.0.0.1:5/#<x>", "http://127.0.0.1:5/#a'b",
                          "http://127.0.0.1:5/#a b", "http://127.0.0.1:5/#a\\b", "http://127.0.0.1:5/#a\nb"})
    EXPECT_EQ(launchPageText(bad), "") << bad;

#ifdef _WIN32
  EXPECT_EQ(fileURL("C:\\Users\\ana\\AppData\\Roaming\\Tarnwick Scanner/open.html"),
            "file:///C:/Users/ana/AppData/Roaming/Tarnwick%20Scanner/open.html");
  EXPECT_EQ(fileURL("C:\\a#b\\c?d\\e%f\\\xC3\xA9~_-."), "file:///C:/a%23b/c%3Fd/e%25f/%C3%A9~_-.");
#else
  EXPECT_EQ(fileURL("/home/ana/.config/Tarnwick Scanner/open.html"),
            "file:///home/ana/.config/Tarnwick%20Scanner/open.html");
  EXPECT_EQ(fileURL("/a#b/c?d/e%f/\xC3\xA9~_-."), "file:///a%23b/c%3Fd/e%25f/%C3%A9~_-.");
#endif
}

// The page goes into the data folder, or the runtime folder when the data
// folder is refused, as a file of mode 600 that only its own run removes.
TEST(LaunchPage, WrittenIntoAFolderOfThisUsersOwn) {
#ifdef _WIN32
  GTEST_SKIP() << "hands folders to other users and starts the opener named by BROWSER with a runtime folder: "
                  "POSIX pieces; the owner-only file and the refused folders are checked in Files and Instance";
#else
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  TempFolder root;
  const std::string record = root.file("opened");
  spit(root.file("opener.sh"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
  ASSERT_EQ(chmod(root.file("opener.sh").c_str(), 0755), 0);
  EnvVar browser("BROWSER", root.file("opener.sh"));
  const std::string url = "http://127.0.0.1:5/#0123456789abcdef0123456789abcdef";
  const std::string later = "http://127.0.0.1:6/#fedcba9876543210fedcba9876543210";
  struct Case {
    std::string name;
    mode_t dataMode;
    uid_t dataOwner;
    bool runtime;       // XDG_RUNTIME_DIR names a folder of ours
    std::string where;  // "data", "runtime" or "" for nowhere
  } cases[] = {
      {"data folder ours", 0755, geteuid(), true, "data"},
      {"data folder open to all", 0777, geteuid(), true, "runtime"},
      {"data folder another user's", 0700, geteuid() + 4242, true, "runtime"},
      {"data folder another user's, no runtime folder", 0700, geteuid() + 4242, false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string data = root.file("data" + std::to_string(n)), runtime = root.file("run" + std::to_string(n));
    ++n;
    ASSERT_EQ(mkdir(data.c_str(), c.dataMode), 0);
    ASSERT_EQ(chmod(data.c_str(), c.dataMode), 0);
    ASSERT_EQ(chown(data.c_str(), c.dataOwner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    EnvVar run("XDG_RUNTIME_DIR", runtime, !c.runtime);
    std::remove(record.c_str());

    EXPECT_EQ(openPage(data, url), !c.where.empty()) << c.name;
    const std::string page = (c.where == "data" ? data : runtime) + "/" + launchPageName;
    std::string opened;
    for (int i = 0; i < 500 && opened.empty() && !c.where.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      opened = slurp(record);
    }
    if (c.where.empty()) {
      EXPECT_FALSE(std::filesystem::exists(data + "/" + launchPageName)) << c.name;
      EXPECT_FALSE(std::filesystem::exists(runtime + "/" + launchPageName)) << c.name;
      continue;
    }
    EXPECT_EQ(opened, fileURL(page) + "\n") << c.name;
    EXPECT_EQ(slurp(page), launchPageText(url)) << c.name;
    struct stat st {};
    ASSERT_EQ(lstat(page.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;

    removeOwnPage(data, later);  // another run's end leaves it
    EXPECT_TRUE(std::filesystem::exists(page)) << c.name;
    removeOwnPage(data, url);
    EXPECT_FALSE(std::filesystem::exists(page)) << c.name;
  }
#endif
}
