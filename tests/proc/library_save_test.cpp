// The real program killed while it saves the library: library.json is
// always the previous or the new document, whole, and holds every change
// that was answered before the kill.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "proc_util.h"

using namespace std::chrono_literals;

TEST(LibrarySave, KillDuringSavesLeavesWholeIndex) {
  proc::Sandbox sb;
  ASSERT_EQ(system(("mkdir -p '" + sb.dataDir() + "'").c_str()), 0);
  const std::string index = sb.dataDir() + "/library.json";
  // A few megabytes of notes, so that each save takes a while to write.
  {
    nlohmann::json doc = {{"manuals", nullptr}, {"notes", nlohmann::json::object()}};
    for (int i = 0; i < 250; ++i) doc["notes"]["big-" + std::to_string(i)] = std::string(20000, 'a' + i % 26);
    std::ofstream(index) << doc.dump(2);
  }
  const off_t wholeSize = 250 * 20000;  // every whole document is longer than its notes

  std::mt19937 rng(12345);
  int acknowledged = -1;  // the highest counter an answered request carried
  int killedMidSave = 0;
  int counter = 0;
  for (int round = 0; round < 12; ++round) {
    proc::Child c = proc::start({VANTIRO_BIN, "--no-browser", "--port", "0"}, sb.env());
    proc::Banner b = proc::parseBanner(c.readLine(10s));
    ASSERT_TRUE(b.ok) << c.err;

    std::atomic<bool> stop{false};
    std::atomic<int> lastOK{acknowledged};
    std::thread writer([&] {
      while (!stop) {
        int n = ++counter;
        std::string body = R"({"Key":"counter","Text":")" + std::to_string(n) + "\"}";
        proc::Reply r = proc::request(b.port, "POST", "/api/notes",
                                      {b.host(), b.tok(), "Content-Type: application/json"},
                                      body);
        if (r.status != 200) break;
        lastOK = n;
      }
    });
    // Kill as soon as a save is seen under way: the temporary file has
    // bytes in it, or the index is shorter than any whole document.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 100));
    bool seen = false;
    for (auto until = std::chrono::steady_clock::now() + 3s; !seen && std::chrono::steady_clock::now() < until;) {
      struct stat st {};
      seen = (stat((index + ".tmp").c_str(), &st) == 0 && st.st_size > 0) ||
             (stat(index.c_str(), &st) == 0 && st.st_size < wholeSize);
      if (!seen) std::this_thread::sleep_for(50us);
    }
    c.kill(SIGKILL);
    if (seen) ++killedMidSave;
    ASSERT_TRUE(c.wait(10s));
    stop = true;
    writer.join();
    acknowledged = lastOK;

    auto doc = nlohmann::json::parse(proc::readFile(index), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << "round " << round << ": library.json is not whole";
    ASSERT_TRUE(doc["notes"].is_object());
    EXPECT_EQ(doc["notes"]["big-7"], std::string(20000, 'h'));
    if (!doc["notes"].contains("counter")) {  // only before the first answered change
      EXPECT_LT(acknowledged, 1) << "round " << round;
      continue;
    }
    EXPECT_EQ(doc["notes"].size(), 251u) << "round " << round;
    ASSERT_TRUE(doc["notes"]["counter"].is_string()) << "round " << round;
    int saved = std::stoi(doc["notes"]["counter"].get<std::string>());
    EXPECT_GE(saved, acknowledged) << "round " << round << ": an answered change was lost";
  }
  EXPECT_GT(acknowledged, 0);
  // Most kills must have landed while a save was under way, or the test proved nothing.
  EXPECT_GE(killedMidSave, 8);
  std::cout << "rounds killed while a save was under way: " << killedMidSave << " of 12\n";
}
