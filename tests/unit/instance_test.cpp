#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/app.h"
#include "app/instance.h"
#include "fifo.h"
#include "http/dispatch.h"
#include "http/routes.h"
#include "permissions.h"
#include "platform/files.h"
#include "served.h"
#include "tempfolder.h"

TEST(Instance, ReadAcceptsAnyCaseAndRejectsOddFiles) {
  TempFolder dir;
  const std::string path = dir.file(instanceFileName);
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"({"URL":"http://127.0.0.1:1/#t"})", "http://127.0.0.1:1/#t"},
      {R"({"url":"http://127.0.0.1:2/#t"})", "http://127.0.0.1:2/#t"},
      {R"({"Url":"x","other":5})", "x"},
      {R"({"url":"lower","URL":"exact"})", "exact"},
      {R"({"URL":5})", ""},
      {R"({"URL":null})", ""},
      {R"(["http://127.0.0.1:1/"])", ""},
      {R"({"URL":"http://127.0.0.1:1/")", ""},
      {"", ""},
      {"\xff\xfe", ""},
      {"{\"URL\":\"" + std::string(70000, 'a') + "\"}", ""},
  };
  for (const auto& c : cases) {
    spit(path, c.text);
    EXPECT_EQ(readInstanceURL(dir.path), c.want) << c.text.substr(0, 60);
  }
  std::filesystem::remove(path);
  EXPECT_EQ(readInstanceURL(dir.path), "");

  // Not a regular file, or reached through a link: no address, and no wait.
  const std::string real = dir.file("elsewhere.json");
  spit(real, R"({"URL":"http://127.0.0.1:1/#t"})");
  if (makeLink(real, path, false)) {  // Windows may not let this account make one
    EXPECT_EQ(readInstanceURL(dir.path), "");
    std::filesystem::remove(fsPath(path));
  }
  std::filesystem::create_directory(fsPath(path));
  EXPECT_EQ(readInstanceURL(dir.path), "");
  std::filesystem::remove(fsPath(path));
#ifndef _WIN32  // no FIFOs there; device names are refused as names in Files.OnlyRegularFilesAreRead
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string fromFifo = "unset";
  EXPECT_TRUE(finishesDespiteFifo(path, std::chrono::seconds(1), [&] { fromFifo = readInstanceURL(dir.path); }));
  EXPECT_EQ(fromFifo, "");
#endif
}

TEST(Instance, WrittenAsANewPrivateFile) {
  TempFolder dir;
  const std::string path = dir.file(instanceFileName);
  const std::string want = R"({"URL":"http://127.0.0.1:5/#abc"})";
  // Whatever stood under the name before: the file is made new, mode 600, and
  // what the old name pointed at is left as it was.
  const std::string other = dir.file("other");
  struct Case {
    std::string name;
    std::function<void()> plant;
  } cases[] = {
      {"nothing", [] {}},
      {"world-writable file", [&] { spit(path, "{}"), letEveryoneWrite(path); }},
      {"hard link to another file",
       [&] { spit(other, "keep"), std::filesystem::create_hard_link(fsPath(other), fsPath(path)); }},
      {"link to another file", [&] { spit(other, "keep"), makeLink(other, path, false); }},
#ifndef _WIN32
      {"FIFO", [&] { mkfifo(path.c_str(), 0666); }},
#endif
  };
  for (const auto& c : cases) {
    std::filesystem::remove(fsPath(path));
    std::filesystem::remove(fsPath(other));
    c.plant();
    bool wrote = false;
    EXPECT_TRUE(finishesDespiteFifo(path, std::chrono::seconds(1),
                                    [&] { wrote = writeInstanceFile(dir.path, "http://127.0.0.1:5/#abc"); }))
        << c.name;
    EXPECT_TRUE(wrote) << c.name;
    const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(fsPath(path)));
    EXPECT_TRUE(regular) << c.name;
    if (!regular) continue;  // reading on would wait for a writer
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
#endif
    EXPECT_TRUE(ownerAlone(path)) << c.name;
    EXPECT_EQ(std::filesystem::hard_link_count(fsPath(path)), 1u) << c.name;
    EXPECT_EQ(slurp(path), want) << c.name;
    if (std::filesystem::exists(fsPath(other))) {
      EXPECT_EQ(slurp(other), "keep") << c.name;
    }
  }
}

// A folder another user owns, or that others may write to, is neither read
// nor written. A link in its place is followed only when the link is ours too
// and the folder it names passes the same checks.
TEST(Instance, RefusedFoldersAreNotUsed) {
#ifdef _WIN32
  // Windows: a folder whose DACL lets every user write; links are refused
  // whoever made them (Files.LinkInPlaceOfFolder).
  TempFolder root;
  const std::string dir = root.file("shared");
  ASSERT_EQ(prepareFolder(dir, 0700).message(), "");
  spit(dir + "/" + instanceFileName, R"({"URL":"http://127.0.0.1:6/#planted"})");
  ASSERT_TRUE(letEveryoneWrite(dir));
  EXPECT_FALSE(prepareFolder(dir, 0700).ok());
  EXPECT_EQ(readInstanceURL(dir), "");
  EXPECT_FALSE(writeInstanceFile(dir, "http://127.0.0.1:5/#abc"));
  EXPECT_EQ(slurp(dir + "/" + instanceFileName), R"({"URL":"http://127.0.0.1:6/#planted"})");
#else
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make folders of other users";
  TempFolder root;
  const std::string url = "http://127.0.0.1:5/#abc";
  const std::string planted = R"({"URL":"http://127.0.0.1:6/#planted"})";
  const uid_t me = geteuid(), other = geteuid() + 4242;
  enum class Link { none, ours, others, dangling };
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;  // as root, the test can hand the folder to anyone
    Link link;
    bool usable;
  } cases[] = {
      {"ours, 700", 0700, me, Link::none, true},
      {"ours, 755", 0755, me, Link::none, true},
      {"group may write", 0770, me, Link::none, false},
      {"others may write", 0707, me, Link::none, false},
      {"another user's, 700", 0700, other, Link::none, false},
      {"another user's, 777", 0777, other, Link::none, false},
      {"our link to a folder of ours, 700", 0700, me, Link::ours, true},
      {"our link to a folder of ours, 755", 0755, me, Link::ours, true},
      {"another user's link to a folder of ours", 0755, me, Link::others, false},
      {"our link to another user's folder", 0755, other, Link::ours, false},
      {"our link to a folder of ours that others may write to", 0777, me, Link::ours, false},
      {"our link to a folder of ours that the group may write to", 0775, me, Link::ours, false},
      {"our link to nothing", 0755, me, Link::dangling, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string real = root.file("real" + std::to_string(n));
    std::string dir = c.link != Link::none ? root.file("link" + std::to_string(n)) : real;
    ++n;
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    spit(real + "/" + instanceFileName, planted);
    chmod((real + "/" + instanceFileName).c_str(), 0666);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    ASSERT_EQ(chown(real.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    if (c.link != Link::none) {
      ASSERT_EQ(symlink(c.link == Link::dangling ? (real + "-gone").c_str() : real.c_str(), dir.c_str()), 0);
      ASSERT_EQ(lchown(dir.c_str(), c.link == Link::others ? other : me, static_cast<gid_t>(-1)), 0);
    }

    EXPECT_EQ(prepareFolder(dir, 0700).ok(), c.usable) << c.name << ": " << prepareFolder(dir, 0700).message();
    EXPECT_EQ(readInstanceURL(dir), c.usable ? "http://127.0.0.1:6/#planted" : "") << c.name;
    EXPECT_EQ(writeInstanceFile(dir, url), c.usable) << c.name;
    std::ifstream in(real + "/" + instanceFileName);
    std::string now((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(now.find("abc") != std::string::npos, c.usable) << c.name << ": " << now;
    if (c.link == Link::dangling) {
      EXPECT_FALSE(std::filesystem::exists(real + "-gone")) << c.name;  // nothing made through it
    }
  }
#endif
}

TEST(Instance, MissingFolderIsMadeWithItsMode) {
  TempFolder root;
  for (FileMode mode : {0700, 0755}) {
    std::string dir = root.file("a" + std::to_string(mode)) + "/b/Tarnwick Scanner";
    ASSERT_EQ(prepareFolder(dir, mode).message(), "");
#ifdef _WIN32
    EXPECT_TRUE(ownerAlone(dir));  // a folder made there has this user alone in its DACL
#else
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
#endif
    EXPECT_TRUE(writeInstanceFile(dir, "http://127.0.0.1:5/#abc"));
  }
}

// Quitting removes the file only while it still names this run.
TEST(Instance, RemovedOnlyWhileItIsOurs) {
  TempFolder dir;
  const std::string mine = "http://127.0.0.1:5/#aaaa";
  struct Case {
    std::string text;
    bool removed;
  } cases[] = {
      {R"({"URL":"http://127.0.0.1:5/#aaaa"})", true},
      {R"({"url":"http://127.0.0.1:5/#aaaa"})", true},
      {R"({"URL":"http://127.0.0.1:6/#bbbb"})", false},
      {R"({"URL":"http://127.0.0.1:5/#aaaa "})", false},
      {"not json", false},
  };
  const std::string path = dir.file(instanceFileName);
  for (const auto& c : cases) {
    spit(path, c.text);
    removeOwnInstanceFile(dir.path, mine);
    EXPECT_EQ(!std::filesystem::exists(path), c.removed) << c.text;
  }
  std::filesystem::remove(path);
  removeOwnInstanceFile(dir.path, mine);  // nothing there: nothing happens
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Instance, HandOffOnlyTalksToLoopbackPages) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:47615/#abc", true},  {"http://localhost:1/", true},
      {"https://127.0.0.1:47615/", false},    {"http://10.0.0.1:47615/", false},
      {"http://127.0.0.1.evil.example:80/", false}, {"http://127.0.0.1@evil.example:80/", false},
      {"http://127.0.0.1:/", false},          {"http://127.0.0.1:123456/", false},
      {"http://127.0.0.1:80", false},         {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLocalPageURL(c.url), c.ok) << c.url;
}

TEST(Instance, HelloProofIsHMACSHA256) {
  // RFC 4231, test case 2.
  EXPECT_EQ(helloProof("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{"0123456789abcdef0123456789abcdef", true},
               {"0123456789ABCDEF0123456789abcdef", false},
               {"0123456789abcdef0123456789abcde", false},
               {"0123456789abcdef0123456789abcdef0", false},
               {"0123456789abcdef0123456789abcdeg", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(isHelloChallenge(c.text), c.ok) << c.text;
}

// The hand-off trusts only an answer that proves the token of the stored
// address, and never sends that token.
TEST(Instance, HandOffNeedsProofOfTheToken) {
  const std::string token = "00112233445566778899aabbccddeeff";
  std::string mode;
  std::mutex mu;
  std::vector<std::string> targets;
  ServedOnLoopback fake;
  fake.server.Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    std::string c = req.get_param_value("c");
    std::lock_guard<std::mutex> lock(mu);
    targets.push_back(req.target);
    res.status = 200;
    if (mode == "ok") res.set_content("ok", "text/plain");
    if (mode == "echo") res.set_content(c, "text/plain");
    if (mode == "other token") res.set_content(helloProof("ffeeddccbbaa99887766554433221100", c), "text/plain");
    if (mode == "line end") res.set_content(helloProof(token, c) + "\n", "text/plain");
    if (mode == "status 500") res.status = 500, res.set_content(helloProof(token, c), "text/plain");
    if (mode == "proof") res.set_content(helloProof(token, c), "text/plain");
    if (mode == "empty key") res.set_content(helloProof("", c), "text/plain");
    if (mode == "slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content(helloProof(token, c), "text/plain");
    }
  });
  ASSERT_TRUE(fake.start());
  const std::string base = "http://127.0.0.1:" + std::to_string(fake.port) + "/#";
  struct Case {
    std::string mode, url;
    bool trusted;
  } cases[] = {
      {"proof", base + token, true},        {"ok", base + token, false},
      {"echo", base + token, false},        {"other token", base + token, false},
      {"line end", base + token, false},    {"status 500", base + token, false},
      {"slow", base + token, false},        {"empty key", base, false},
      {"proof", base + "abc", false},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mu);
      mode = c.mode;
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(instanceAnswers(c.url), c.trusted) << c.mode << " " << c.url;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400)) << c.mode;
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_FALSE(targets.empty());
  std::set<std::string> seen;
  for (const auto& target : targets) {
    EXPECT_EQ(target.find(token), std::string::npos) << target;
    EXPECT_TRUE(seen.insert(target).second) << "a challenge came twice: " << target;
  }
}

// The real route answers the plain probe with "ok" and a challenge with the
// proof under this run's token, so a second start hands off to it.
TEST(Instance, HelloRouteProvesTheRunsToken) {
  App app;
  app.token = "0123456789abcdef0123456789abcdef";
  http::Server served;
  ASSERT_TRUE(served.bind(0));
  ASSERT_TRUE(serveRoutes(app, served));
  const int port = served.port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/#";
  EXPECT_TRUE(instanceAnswers(base + app.token));
  EXPECT_FALSE(instanceAnswers(base + "ffffffffffffffffffffffffffffffff"));
  httplib::Client client("127.0.0.1", port);
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/hello", 200, "ok"},
      {"/hello?x=1", 200, "ok"},
      {"/hello?c=0123456789abcdef0123456789abcdef", 200,
       helloProof(app.token, "0123456789abcdef0123456789abcdef")},
      {"/hello?c=xyz", 400, "bad challenge\n"},
      {"/hello?c=", 400, "bad challenge\n"},
  };
  for (const auto& c : cases) {
    auto res = client.Get(c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    EXPECT_EQ(res->body, c.body) << c.target;
  }
}
