#include "http_client.h"

#include "loopback.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <strings.h>

namespace testhttp {

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

int statusOf(const std::string& head) { return head.size() > 12 ? std::atoi(head.substr(9, 3).c_str()) : 0; }

// Takes the head at the front of `buf` into r; the offset where its body starts, or nullopt before a whole head.
std::optional<size_t> takeHead(const std::string& buf, Reply& r) {
  size_t end = buf.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  r.head = buf.substr(0, end);
  r.status = statusOf(r.head);
  return end + 4;
}

// How many bytes at the front of `buf` make one whole answer (its body then in
// r), or nullopt while more must come.
std::optional<size_t> wholeAnswer(const std::string& buf, bool closed, const ReadRules& rules, Reply& r) {
  auto start = takeHead(buf, r);
  if (!start) return std::nullopt;
  std::string length = r.header("Content-Length");
  bool toClose = rules.toClose || (length.empty() && !rules.headRequest && r.status != 304);
  if (toClose) {
    if (!closed) return std::nullopt;
    r.body = buf.substr(*start);
    return buf.size();
  }
  size_t want = rules.headRequest || r.status == 304 ? 0 : std::strtoul(length.c_str(), nullptr, 10);
  if (buf.size() - *start < want) return std::nullopt;
  r.body = buf.substr(*start, want);
  return *start + want;
}

// How long the next wait may last (-1: no limit), or nullopt once the time is up.
std::optional<int> nextWait(const ReadRules& rules) {
  long wait = -1;
  if (rules.limit.count() > 0) {
    wait = std::chrono::duration_cast<milliseconds>(rules.started + rules.limit - clock_type::now()).count();
    if (wait <= 0) return std::nullopt;
  }
  if (rules.idle.count() > 0 && (wait < 0 || rules.idle.count() < wait)) wait = rules.idle.count();
  return static_cast<int>(wait);
}

// Waits for the next piece and adds it to buf. False when nothing more will
// be read: the time is up or the connection ended (then `closed` is set).
bool readMore(SocketFd fd, std::string& buf, const ReadRules& rules, bool& closed) {
  for (;;) {
    auto wait = nextWait(rules);
    if (!wait) return false;
    net::PollEntry p{fd, net::pollIn, 0};
    int ready = net::pollSockets({&p, 1}, *wait);
    if (ready < 0 && net::lastSocketError().kind == net::SocketErrorKind::interrupted) continue;
    if (ready <= 0) return false;
    char piece[65536];
    long n = net::recvSome(fd, piece, sizeof piece);
    if (n <= 0) {
      closed = true;
      return false;
    }
    buf.append(piece, static_cast<size_t>(n));
    return true;
  }
}

}  // namespace

std::string Reply::header(const std::string& name) const {
  std::istringstream in(head);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (strcasecmp(line.substr(0, colon).c_str(), name.c_str()) != 0) continue;
    std::string v = line.substr(colon + 1);
    return v.substr(v.find_first_not_of(' ') == std::string::npos ? v.size() : v.find_first_not_of(' '));
  }
  return "";
}

Exchange readAnswer(SocketFd fd, std::string& buf, const ReadRules& rules) {
  Exchange x;
  for (;;) {
    if (auto used = wholeAnswer(buf, x.closed, rules, x.reply)) {
      buf.erase(0, *used);
      break;
    }
    if (readMore(fd, buf, rules, x.closed)) continue;
    if (auto used = wholeAnswer(buf, x.closed, rules, x.reply)) {
      buf.erase(0, *used);
    } else {  // given up: a head without all of its body is kept as it came
      if (auto start = takeHead(buf, x.reply)) x.reply.body = buf.substr(*start);
      buf.clear();
    }
    break;
  }
  x.took = std::chrono::duration_cast<milliseconds>(clock_type::now() - rules.started);
  return x;
}

Exchange readAnswer(SocketFd fd, std::chrono::steady_clock::time_point started, std::chrono::milliseconds limit) {
  std::string buf;
  return readAnswer(fd, buf, ReadRules{.started = started, .limit = limit});
}

Reply readReply(SocketFd fd, std::string& buf, bool headRequest, std::chrono::milliseconds idle) {
  return readAnswer(fd, buf, ReadRules{.idle = idle, .headRequest = headRequest}).reply;
}

Exchange exchange(int port, const std::string& raw, const ReadRules& rules) {
  SocketFd fd = rules.limit.count() > 0 ? connectWithin(port, rules.limit) : loopbackConnect(port);
  if (fd == net::invalidSocket) return Exchange{.took = std::chrono::duration_cast<milliseconds>(clock_type::now() - rules.started)};
  (void)sendAll(fd, raw);  // the server may answer and close before it took all of raw
  std::string buf;
  Exchange x = readAnswer(fd, buf, rules);
  closeSocket(fd);
  return x;
}

Exchange exchange(int port, const std::string& raw, std::chrono::milliseconds limit) {
  return exchange(port, raw, ReadRules{.limit = limit});
}

Reply request(int port, const std::string& method, const std::string& target,
              const std::vector<std::string>& headers, const std::string& body) {
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;
  return exchange(port, req, ReadRules{.idle = std::chrono::seconds(60), .toClose = true}).reply;
}

}  // namespace testhttp
