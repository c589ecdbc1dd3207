// The real program and its data folder: where the token may land, and files
// in the folder that are not what they seem.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "proc_util.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Every regular file under `root` whose content holds `text`.
std::vector<std::string> filesHolding(const std::string& root, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (e.is_regular_file() && !e.is_symlink() && proc::readFile(e.path()).find(text) != std::string::npos)
      out.push_back(e.path());
  }
  return out;
}

// A folder with an instance file in it, handed to `owner` with `mode`.
void plantFolder(const std::string& dir, uid_t owner, mode_t mode) {
  ASSERT_TRUE(fs::create_directories(dir));
  const std::string file = dir + "/instance.json";
  std::ofstream(file) << "{}";
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chown(file.c_str(), owner, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(dir.c_str(), mode), 0);
  ASSERT_EQ(chown(dir.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

proc::Reply setNote(const proc::Banner& b) {
  return proc::request(b.port, "POST", "/api/notes", {b.host(), b.tok(), "Content-Type: application/json"},
                       R"({"Key":"198.18.0.9","Text":"note-7f3a"})");
}

}  // namespace

// Without HOME the data folder is one of this user's own in $TMPDIR, made
// 700. A folder that another user owns, or that others may write to, is
// refused: the program runs, but neither its token nor its library lands
// there, and a library change says why it was not kept.
TEST(DataFolder, TokenOnlyLandsInAFolderOfThisUsersOwn) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to make folders of other users";
  const uid_t other = 4242;
  const std::string own = "Tarnwick Scanner-" + std::to_string(geteuid());
  struct Case {
    std::string name;
    bool home;                                   // HOME set, or unset
    std::function<void(const proc::Sandbox&, const std::string& tmp)> plant;
    std::string kept;                            // the folder that gets the token, relative to the sandbox; "" for none
    std::string reason;                          // why a refused folder was refused
  } cases[] = {
      {"no HOME, nothing there", false, [](auto&, auto&) {}, "tmp/" + own, ""},
      {"no HOME, the shared name made by another user", false,
       [&](auto&, const std::string& tmp) { plantFolder(tmp + "/Tarnwick Scanner", other, 0777); }, "tmp/" + own, ""},
      {"no HOME, the per-user name taken by another user", false,
       [&](auto&, const std::string& tmp) { plantFolder(tmp + "/" + own, other, 0700); }, "", "owned by another user"},
      {"no HOME, the per-user name ours but open to all", false,
       [&](auto&, const std::string& tmp) { plantFolder(tmp + "/" + own, geteuid(), 0777); }, "",
       "others can write to it"},
      {"no HOME, the per-user name a link to another user's folder", false,
       [&](auto&, const std::string& tmp) {
         plantFolder(tmp + "/elsewhere", other, 0777);
         fs::create_directory_symlink(tmp + "/elsewhere", tmp + "/" + own);
       },
       "", "not a folder"},
      {"HOME, the configuration folder another user's", true,
       [&](const proc::Sandbox& sb, auto&) { plantFolder(sb.dataDir(), other, 0755); }, "", "owned by another user"},
  };
  for (const auto& c : cases) {
    proc::Sandbox sb;
    const std::string tmp = sb.home + "/tmp";
    ASSERT_TRUE(fs::create_directory(tmp));
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);  // like /tmp: every user may write, the sticky bit set
    c.plant(sb, tmp);
    std::vector<std::string> env = {"TMPDIR=" + tmp, "XDG_CONFIG_HOME=", "BROWSER=" + sb.recorder, "PATH=/usr/bin:/bin"};
    env.push_back(c.home ? "HOME=" + sb.home : "HOME=");
    proc::Child v = proc::start({VANTIRO_BIN, "--no-browser", "--port", "0"}, env);
    proc::Banner b = proc::parseBanner(v.readLine(30s));
    ASSERT_TRUE(b.ok) << c.name << ": " << v.out << v.err;

    proc::Reply note = setNote(b);
    if (c.kept.empty()) {
      EXPECT_EQ(filesHolding(sb.home, b.token), std::vector<std::string>{}) << c.name;
      EXPECT_EQ(note.status, 400) << c.name;
      EXPECT_NE(note.body.find(c.reason), std::string::npos) << c.name << ": " << note.body;
      EXPECT_EQ(filesHolding(sb.home, "note-7f3a"), std::vector<std::string>{}) << c.name;
      continue;
    }
    const std::string dir = sb.home + "/" + c.kept;
    EXPECT_EQ(filesHolding(sb.home, b.token), std::vector<std::string>{dir + "/instance.json"}) << c.name;
    struct stat st {};
    EXPECT_EQ(lstat(dir.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    EXPECT_EQ(st.st_uid, geteuid()) << c.name;
    st = {};
    EXPECT_EQ(lstat((dir + "/instance.json").c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    EXPECT_EQ(note.status, 200) << c.name;
    EXPECT_EQ(filesHolding(sb.home, "note-7f3a"), std::vector<std::string>{dir + "/library.json"}) << c.name;
  }
}

// A FIFO (or any file that is not a regular one) in place of the instance
// file or the library index does not hold up start-up; the instance file is
// then written new.
TEST(DataFolder, FifosDoNotHoldUpStartUp) {
  const std::vector<std::string> cases[] = {{"instance.json"}, {"library.json"}, {"instance.json", "library.json"}};
  for (const auto& names : cases) {
    proc::Sandbox sb;
    ASSERT_TRUE(fs::create_directories(sb.dataDir()));
    for (const auto& n : names) ASSERT_EQ(mkfifo((sb.dataDir() + "/" + n).c_str(), 0600), 0);
    proc::Child v = proc::start({VANTIRO_BIN, "--no-browser", "--port", "0"}, sb.env());
    proc::Banner b = proc::parseBanner(v.readLine(30s));
    EXPECT_TRUE(b.ok) << names.front() << (names.size() > 1 ? " and " + names.back() : "") << ": no banner within 30 s";
    if (b.ok) {
      EXPECT_EQ(proc::readFile(sb.instancePath()), "{\"URL\":\"" + b.url + "\"}");
    }
  }
}

// A configuration folder that links to a synced folder of this user's own
// (755) is the data folder: notes are kept there, and a second start finds
// the running instance through it instead of starting anew.
TEST(DataFolder, OwnLinkToAFolderOfThisUsersOwnIsUsed) {
  proc::Sandbox sb;
  const std::string synced = sb.home + "/Synced";
  ASSERT_TRUE(fs::create_directories(synced));
  ASSERT_EQ(chmod(synced.c_str(), 0755), 0);
  ASSERT_TRUE(fs::create_directories(sb.home + "/.config"));
  fs::create_directory_symlink(synced, sb.dataDir());
  proc::Child v = proc::start({VANTIRO_BIN, "--no-browser", "--port", "0"}, sb.env());
  proc::Banner b = proc::parseBanner(v.readLine(10s));
  ASSERT_TRUE(b.ok) << v.out << v.err;

  proc::Reply note = setNote(b);
  EXPECT_EQ(note.status, 200) << note.body;
  EXPECT_EQ(filesHolding(synced, "note-7f3a"), std::vector<std::string>{synced + "/library.json"});
  EXPECT_EQ(filesHolding(synced, b.token), std::vector<std::string>{synced + "/instance.json"});
  proc::Child second = proc::start({VANTIRO_BIN, "--no-browser", "--port", "0"}, sb.env());
  ASSERT_TRUE(second.wait(5s));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");  // handed off: no banner of a new instance
}
