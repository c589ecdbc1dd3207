// The real program's loopback service against clients that hold on, trickle,
// flood or break off: its port is its own, a request head has a deadline and
// a size limit, a crowd of slow connections leaves the page served, and an
// upload cut short leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/instance.h"
#include "loopback.h"
#include "proc_util.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

std::string challenge(int i) {
  char c[33];
  std::snprintf(c, sizeof c, "%024x%08x", 0, i);
  return c;
}

bool helloAnswers(const proc::Banner& b) { return proc::request(b.port, "GET", "/hello", {}).body == "ok"; }

}  // namespace

// --- The listener ---

// A second copy with a data folder of its own (so no hand-off) asked for the
// port that the first holds takes another one; the first copy's port is not
// shared, so every connection to it reaches the first copy.
TEST(Listener, SecondCopyGetsAPortOfItsOwn) {
  proc::Running first({"--no-browser", "--port", "47615"});
  ASSERT_TRUE(first.b.ok) << first.child.err;
  ASSERT_EQ(first.b.port, 47615);
  proc::Running second({"--no-browser", "--port", "47615"});
  ASSERT_TRUE(second.b.ok) << second.child.err;
  EXPECT_NE(second.b.port, first.b.port) << "the second copy listens on the first one's port";
  // Connections spread over copies that share a port by their source ports:
  // sixteen of them would all reach one copy by chance once in 65,536 runs.
  for (const proc::Running* r : {&first, &second}) {
    int proven = 0;
    for (int i = 0; i < 16; ++i) {
      auto rep = proc::request(r->b.port, "GET", "/hello?c=" + challenge(i), {});
      proven += rep.status == 200 && rep.body == helloProof(r->b.token, challenge(i));
    }
    EXPECT_EQ(proven, 16) << "answers on port " << r->b.port << " that proved this copy's token, of 16";
  }
}

// --- Request heads ---

// A head is allowed 10 s to arrive. One that trickles in, a header line every
// 2 s, never goes quiet for long, yet it is cut off before it is complete.
// A head that is merely slow, whole within 4 s, is still answered.
TEST(HostileClients, TricklingHeadIsCutOff) {
  proc::Running r;
  ASSERT_TRUE(r.b.ok) << r.child.err;
  {
    Socket s(loopbackConnect(r.b.port));
    ASSERT_GE(s.fd, 0);
    auto t0 = clock_type::now();
    ASSERT_TRUE(sendAll(s.fd, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1:1\r\n"));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(sendAll(s.fd, "X-Slow: 1\r\n"));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(sendAll(s.fd, "Connection: close\r\n\r\n"));
    auto x = proc::readAnswer(s.fd, t0, 10s);
    EXPECT_EQ(x.reply.status, 200) << "a head sent in three pieces over 4 s";
    EXPECT_EQ(x.reply.body, "ok");
  }

  Socket s(loopbackConnect(r.b.port));
  ASSERT_GE(s.fd, 0);
  const auto t0 = clock_type::now();
  ASSERT_TRUE(sendAll(s.fd, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1:1\r\n"));
  std::string got;
  int lines = 0;
  bool open = true;
  while (open && clock_type::now() - t0 < 20s) {
    open = stillOpen(s.fd, t0 + (lines + 1) * 2s, got);
    // A send into a connection the server has closed fails at the latest on the one after.
    if (open) open = sendAll(s.fd, "X-Trickle-" + std::to_string(++lines) + ": 1\r\n");
  }
  if (open) open = stillOpen(s.fd, clock_type::now() + 10ms, got);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0);
  EXPECT_FALSE(open) << "still open after " << took.count() << " ms and " << lines << " header lines";
  EXPECT_LT(took, 20s);
  // The blank line that ends the head was never sent: no answer but an error can have come.
  EXPECT_EQ(got.find("HTTP/1.1 2"), std::string::npos) << got;
  std::cout << "trickling head cut after " << took.count() << " ms, " << lines << " header lines\n";
  EXPECT_TRUE(helloAnswers(r.b));
}

// A head of 40 MB (one header line) is refused, and the program does not
// hold it: its peak resident memory stays far below the head's size.
TEST(HostileClients, HugeHeadIsRefusedUnread) {
  proc::Running r;
  ASSERT_TRUE(r.b.ok) << r.child.err;
  ASSERT_TRUE(helloAnswers(r.b));
  const long baseKB = statusKB(r.child.pid, "VmHWM");
  ASSERT_GT(baseKB, 0);

  constexpr size_t headerBytes = 40u << 20;
  Socket s(loopbackConnect(r.b.port));
  ASSERT_GE(s.fd, 0);
  timeval tv{20, 0};
  setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const auto t0 = clock_type::now();
  std::jthread sender([fd = s.fd] {
    if (!sendAll(fd, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Big: ")) return;
    const std::string chunk(1 << 20, 'a');
    for (size_t sent = 0; sent < headerBytes; sent += chunk.size())
      if (!sendAll(fd, chunk)) return;
    sendAll(fd, "\r\nConnection: close\r\n\r\n");
  });
  auto x = proc::readAnswer(s.fd, t0, 20s);
  shutdown(s.fd, SHUT_RDWR);  // frees the sender if it still waits
  sender.join();
  EXPECT_TRUE(x.reply.status == 0 || (x.reply.status >= 400 && x.reply.status < 500))
      << "answered " << x.reply.status << " " << x.reply.body.substr(0, 80);
  EXPECT_TRUE(x.closed || x.reply.status != 0) << "neither answered nor closed within 20 s";

  const long peakKB = statusKB(r.child.pid, "VmHWM"), nowKB = statusKB(r.child.pid, "VmRSS");
  std::cout << "huge head: answer " << x.reply.status << ", closed " << x.closed << " after " << x.took.count()
            << " ms; resident memory: " << baseKB << " kB before, peak " << peakKB << " kB, now " << nowKB << " kB\n";
  EXPECT_LT(peakKB, 64 * 1024) << "the head was held in memory";
  EXPECT_LT(nowKB, 64 * 1024);
  EXPECT_TRUE(helloAnswers(r.b));
}

// --- Many connections ---

// More slow connections than the usual default limit of 1,024 descriptors
// (each has sent part of a head and then waits) must not take the page down:
// the program raises its own limit. Meanwhile the page's poll of the state,
// every 1.5 s, is answered within 1.5 s each time.
TEST(HostileClients, CrowdOfSlowConnectionsLeavesThePageServed) {
  constexpr int crowd = 1100;
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  const rlim_t want = crowd + 256;
  if (rl.rlim_cur < want) {
    rl.rlim_cur = want;
    if (rl.rlim_max < want) rl.rlim_max = want;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0) << "the test needs " << want << " descriptors";
  }
  // The program gets the usual soft limit, whatever ours is.
  proc::Running r({"--no-browser", "--port", "0"}, 1024);
  ASSERT_TRUE(r.b.ok) << r.child.err;

  // One every 2 ms, about as fast as a thread per connection can take them,
  // so that they reach the program rather than wait in the listener's queue.
  const std::string part = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";
  std::vector<Socket> slow;
  std::vector<char> done(crowd, 0);  // 0 under way, 1 head started, 2 failed
  auto startMade = [&](int waitMs) {
    std::vector<pollfd> p;
    std::vector<size_t> which;
    for (size_t i = 0; i < slow.size(); ++i)
      if (!done[i]) {
        p.push_back({slow[i].fd, POLLOUT, 0});
        which.push_back(i);
      }
    if (p.empty() || poll(p.data(), p.size(), waitMs) <= 0) return;
    for (size_t k = 0; k < p.size(); ++k) {
      if (!p[k].revents) continue;
      int err = 0;
      socklen_t len = sizeof err;
      bool made = getsockopt(p[k].fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      done[which[k]] = made && send(p[k].fd, part.data(), part.size(), MSG_NOSIGNAL) == ssize_t(part.size()) ? 1 : 2;
    }
  };
  for (int i = 0; i < crowd; ++i) {
    slow.emplace_back(loopbackConnect(r.b.port, true));
    ASSERT_GE(slow.back().fd, 0) << "socket " << i;
    startMade(0);
    std::this_thread::sleep_for(2ms);
  }
  for (auto until = clock_type::now() + 5s; std::count(done.begin(), done.end(), 0) && clock_type::now() < until;)
    startMade(100);
  const auto held = std::count(done.begin(), done.end(), 1);
  EXPECT_EQ(held, crowd) << "slow connections made and started";
  std::cout << held << " slow connections; the program holds " << proc::descriptorCount(r.child.pid)
            << " descriptors\n";

  const std::string statePoll =
      "GET /api/state HTTP/1.1\r\n" + r.b.host() + "\r\n" + r.b.tok() + "\r\nConnection: close\r\n\r\n";
  const auto t0 = clock_type::now();
  for (int i = 0; i < 7; ++i) {
    std::this_thread::sleep_until(t0 + i * 1500ms);
    auto x = proc::exchange(r.b.port, statePoll, 1500ms);
    EXPECT_EQ(x.reply.status, 200) << "poll " << i << " with " << held << " slow connections";
    EXPECT_LT(x.took, 1500ms) << "poll " << i;
  }
  slow.clear();
  EXPECT_TRUE(helloAnswers(r.b));
}

// --- Uploads broken off ---

namespace {

const std::string boundary = "vantiroHalfCloseBoundary";

std::string formStart(const std::string& fileName) {
  std::string b;
  for (auto [k, v] : {std::pair<std::string, std::string>{"scope", "model"}, {"maker", "Acme"}})
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  return b + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/pdf\r\n\r\n";
}

std::vector<std::string> folderFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  return out;
}

}  // namespace

// A client that sends half of a file and then ends its sending side. The
// half-written file is in the manuals folder at that moment; afterwards no
// file is left there, the library lists nothing, and the program serves on.
// Whether an answer reaches such a client depends on the server library;
// if one comes, it is an error.
TEST(HostileClients, HalfClosedUploadLeavesNothing) {
  proc::Running r;
  ASSERT_TRUE(r.b.ok) << r.child.err;
  const std::string dir = r.sb.dataDir() + "/manuals";
  const std::string start = formStart("half.pdf");
  const size_t fileBytes = 2 << 20;
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  std::string head = "POST /api/manuals HTTP/1.1\r\n" + r.b.host() + "\r\n" + r.b.tok() +
                     "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                     "\r\nContent-Length: " + std::to_string(start.size() + fileBytes + tail.size()) + "\r\n\r\n";

  Socket s(loopbackConnect(r.b.port));
  ASSERT_GE(s.fd, 0);
  ASSERT_TRUE(sendAll(s.fd, head + start + std::string(fileBytes / 2, 'h')));
  bool underWay = false;
  for (auto until = clock_type::now() + 5s; !underWay && clock_type::now() < until;) {
    for (const auto& f : folderFiles(dir)) {
      struct stat st {};
      underWay = underWay || (stat((dir + "/" + f).c_str(), &st) == 0 && st.st_size >= (256 << 10));
    }
    if (!underWay) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(underWay) << "the upload's file never appeared in the manuals folder";

  const auto t0 = clock_type::now();
  ASSERT_EQ(shutdown(s.fd, SHUT_WR), 0);
  auto x = proc::readAnswer(s.fd, t0, 15s);
  // The body broke off: the answer is written as the connection closes.
  EXPECT_EQ(x.reply.status, 400) << x.reply.body;
  EXPECT_EQ(x.reply.body, "upload interrupted\n");
  std::cout << "half-closed upload: answer " << x.reply.status << " \"" << x.reply.body << "\", closed "
            << x.closed << " after " << x.took.count() << " ms\n";

  std::vector<std::string> left = folderFiles(dir);
  for (auto until = clock_type::now() + 15s; !left.empty() && clock_type::now() < until; left = folderFiles(dir))
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(left, std::vector<std::string>{}) << "files left in the manuals folder";

  auto list = proc::request(r.b.port, "GET", "/api/library", {r.b.host(), r.b.tok()});
  ASSERT_EQ(list.status, 200);
  auto doc = nlohmann::json::parse(list.body, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << list.body;
  EXPECT_TRUE(doc["library"]["manuals"].is_null()) << list.body;
  EXPECT_TRUE(helloAnswers(r.b));
}

// A client that breaks off its file and ends its sending side with those
// last bytes, in one segment: the answer comes then, well before the
// program's 10 s idle limit, whether the body's length was announced or it
// came in chunks; nothing of the file stays behind.
TEST(HostileClients, UploadEndedWithItsLastBytesIsAnsweredAtOnce) {
  proc::Running r;
  ASSERT_TRUE(r.b.ok) << r.child.err;
  const std::string dir = r.sb.dataDir() + "/manuals";
  const std::string sent = formStart("cut.pdf") + std::string(2000, 'c');
  const std::string head = "POST /api/manuals HTTP/1.1\r\n" + r.b.host() + "\r\n" + r.b.tok() +
                           "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n";
  char chunkSize[32];
  std::snprintf(chunkSize, sizeof chunkSize, "%zx\r\n", sent.size());
  struct Case {
    const char* label;
    std::string raw;
  } cases[] = {
      {"announced length", head + "Content-Length: " + std::to_string(sent.size() + 100000) + "\r\n\r\n" + sent},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + chunkSize + sent + "\r\n"},
  };
  for (const auto& c : cases) {
    Socket s(loopbackConnect(r.b.port));
    ASSERT_GE(s.fd, 0);
    const auto t0 = clock_type::now();
    ASSERT_TRUE(sendAndEnd(s.fd, c.raw));
    auto x = proc::readAnswer(s.fd, t0, 7s);
    EXPECT_EQ(x.reply.status, 400) << c.label << " (nothing within 7 s: 0)";
    EXPECT_EQ(x.reply.body, "upload interrupted\n") << c.label;
    std::cout << c.label << ": answer " << x.reply.status << " after " << x.took.count() << " ms\n";
  }
  std::vector<std::string> left = folderFiles(dir);
  for (auto until = clock_type::now() + 15s; !left.empty() && clock_type::now() < until; left = folderFiles(dir))
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(left, std::vector<std::string>{}) << "files left in the manuals folder";
  EXPECT_TRUE(helloAnswers(r.b));
}
