// The real program killed while it saves the library: library.json is
// always the previous or the new document, whole, and holds every change
// that was answered before the kill. Killed during uploads, it leaves no
// file in the manuals folder that no entry names once it starts again.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "loopback.h"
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
    proc::Banner b = proc::parseBanner(c.readLine(30s));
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
    // bytes in it, or the index is shorter than any whole document. First
    // one change of this round must have been answered, so that every round
    // also checks an answered change survives, however slow the machine.
    const int before = acknowledged;
    for (auto until = std::chrono::steady_clock::now() + 20s; lastOK == before && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 50));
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

namespace {

const std::string uploadBoundary = "vantiroKillTestBoundary";

// A form with the fields before the file, as the page sends it; `close` adds
// the end of the file part and the closing delimiter.
std::string uploadForm(const std::string& fileName, const std::string& content, bool close) {
  std::string b;
  for (auto [k, v] : {std::pair<std::string, std::string>{"scope", "model"}, {"maker", "Acme"}})
    b += "--" + uploadBoundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  b += "--" + uploadBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content;
  if (close) b += "\r\n--" + uploadBoundary + "--\r\n";
  return b;
}

// The stored names that library.json's entries give, with their sizes.
std::map<std::string, long long> namedFiles(const std::string& index) {
  std::map<std::string, long long> out;
  auto doc = nlohmann::json::parse(proc::readFile(index), nullptr, false);
  if (!doc.is_object() || !doc["manuals"].is_array()) return out;
  for (const auto& m : doc["manuals"]) out[m.value("file", "")] = m.value("size", 0LL);
  return out;
}

std::set<std::string> folderFiles(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

// Every file in the folder is named by an entry, and every entry's file is there, whole.
void expectNoOrphans(const proc::Sandbox& sb, const std::string& when) {
  const std::string dir = sb.dataDir() + "/manuals";
  auto named = namedFiles(sb.dataDir() + "/library.json");
  for (const auto& f : folderFiles(dir)) EXPECT_TRUE(named.count(f)) << when << ": no entry names " << f;
  for (const auto& [f, size] : named) {
    struct stat st {};
    ASSERT_EQ(stat((dir + "/" + f).c_str(), &st), 0) << when << ": the file of an entry is missing: " << f;
    EXPECT_EQ(st.st_size, size) << when << ": " << f;
  }
}

// Opens an upload and sends half of its file, then nothing more: it stays under way.
int stalledUpload(const proc::Banner& b, size_t fileBytes) {
  std::string full = uploadForm("stalled.pdf", std::string(fileBytes, 's'), true);
  std::string head = "POST /api/manuals HTTP/1.1\r\n" + b.host() + "\r\n" + b.tok() +
                     "\r\nContent-Type: multipart/form-data; boundary=" + uploadBoundary +
                     "\r\nContent-Length: " + std::to_string(full.size()) + "\r\n\r\n";
  std::string sent = head + uploadForm("stalled.pdf", std::string(fileBytes / 2, 's'), false);
  int fd = loopbackConnect(b.port);
  if (fd >= 0 && send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(LibraryUpload, KillDuringUploadsLeavesNoOrphans) {
  proc::Sandbox sb;
  const std::string dir = sb.dataDir() + "/manuals";
  const std::string index = sb.dataDir() + "/library.json";
  std::mt19937 rng(4321);
  std::set<std::string> answered;  // ids of uploads answered with 200
  int killedMidUpload = 0;
  for (int round = 0; round <= 12; ++round) {
    proc::Child c = proc::start({VANTIRO_BIN, "--no-browser", "--port", "0"}, sb.env());
    proc::Banner b = proc::parseBanner(c.readLine(30s));
    ASSERT_TRUE(b.ok) << c.err;
    // The banner comes after the library was opened: what the last kill left is gone.
    expectNoOrphans(sb, "start " + std::to_string(round));
    auto named = namedFiles(index);
    for (const auto& id : answered) {
      bool found = false;
      for (const auto& [f, size] : named) found = found || f.rfind(id, 0) == 0;
      EXPECT_TRUE(found) << "an answered upload was lost: " << id;
    }
    if (round == 12) break;

    // Uploads one after another, answered or cut off by the kill.
    std::atomic<bool> stop{false};
    std::atomic<int> answeredNow{0};
    std::mutex mu;
    std::thread writer([&, round] {
      for (int n = 0; !stop; ++n) {
        std::string body = uploadForm("r" + std::to_string(round) + "-" + std::to_string(n) + ".pdf",
                                      std::string(300000 + n % 7 * 10000, 'u'), true);
        const std::string type = "Content-Type: multipart/form-data; boundary=" + uploadBoundary;
        proc::Reply r = proc::request(b.port, "POST", "/api/manuals", {b.host(), b.tok(), type}, body);
        if (r.status != 200) break;
        auto m = nlohmann::json::parse(r.body, nullptr, false);
        std::lock_guard<std::mutex> l(mu);
        if (m.is_object()) answered.insert(m.value("id", ""));
        ++answeredNow;
      }
    });
    // One upload that is certainly under way at the kill: its file is in the folder, half written.
    int stalled = stalledUpload(b, 4 << 20);
    ASSERT_GE(stalled, 0);
    bool underWay = false;
    for (auto until = std::chrono::steady_clock::now() + 5s; !underWay && std::chrono::steady_clock::now() < until;) {
      auto known = namedFiles(index);
      for (const auto& f : folderFiles(dir)) {
        struct stat st {};
        underWay = underWay || (!known.count(f) && stat((dir + "/" + f).c_str(), &st) == 0 && st.st_size >= (1 << 20));
      }
      if (!underWay) std::this_thread::sleep_for(1ms);
    }
    // Kill once this round has answered an upload too, a little later, with the next one on its way.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         answeredNow == 0 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 150));
    c.kill(SIGKILL);
    ASSERT_TRUE(c.wait(10s));
    stop = true;
    writer.join();
    close(stalled);
    if (underWay) ++killedMidUpload;
  }
  EXPECT_EQ(killedMidUpload, 12);
  EXPECT_GE(answered.size(), 12u);
  std::cout << "uploads answered before the kills: " << answered.size() << "\n";
}
