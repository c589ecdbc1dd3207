#pragma once
// The one HTTP/1.1 client of the tests, written raw over TCP to 127.0.0.1 so
// that a test controls every byte it sends: a one-shot request, a raw exchange
// with a deadline, and a reader of answers on a connection the test holds
// (several answers in a row on one keep-alive connection included).
// Thread rule: no shared state; any thread may call these, each on
// descriptors and buffers it holds.
#include <chrono>
#include <string>
#include <vector>

#include "net/socket.h"

namespace testhttp {

struct Reply {
  int status = 0;    // 0 when no whole head came
  std::string head;  // status line and header lines as they came
  std::string body;
  // The first value of a header, name without case, leading spaces dropped; "" when absent.
  std::string header(const std::string& name) const;
};

struct Exchange {
  Reply reply;                       // status 0 when no whole head came
  bool closed = false;               // the server ended the connection
  std::chrono::milliseconds took{};  // from `started` to the whole answer, the close, or giving up
};

// Where an answer ends and how long to wait for it. Its body runs for its
// Content-Length, or to the close when it has none; an answer to HEAD and a
// 304 have none. A time of 0 sets no limit.
struct ReadRules {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::milliseconds limit{0};  // give up this long after `started`
  std::chrono::milliseconds idle{0};   // give up when nothing came for this long
  bool headRequest = false;            // the answer is to a HEAD request
  bool toClose = false;                // the answer is all the server sends before it closes
};

// Reads one answer on a connected socket. `buf` holds what an earlier read
// took past its answer and keeps what comes after this one. A head without
// all of its body is kept as it came.
Exchange readAnswer(net::SocketHandle fd, std::string& buf, const ReadRules& rules);

// readAnswer with a fresh buffer, giving up `limit` after `started`.
Exchange readAnswer(net::SocketHandle fd, std::chrono::steady_clock::time_point started, std::chrono::milliseconds limit);

// readAnswer as a client that waits up to `idle` (60 s unless given: far
// beyond what a starved machine needs) for each next piece.
Reply readReply(net::SocketHandle fd, std::string& buf, bool headRequest = false,
                std::chrono::milliseconds idle = std::chrono::seconds(60));

// `raw` sent as it stands over a fresh connection to 127.0.0.1:port, and one
// answer read by `rules` (their limit also bounds the connecting). The answer
// is read also when the server closed before it took all of `raw`.
Exchange exchange(int port, const std::string& raw, const ReadRules& rules);

// exchange giving up `limit` after the connection was begun.
Exchange exchange(int port, const std::string& raw, std::chrono::milliseconds limit);

// One request over a fresh connection, with `headers` as they stand (a
// Content-Length is added for a body) and Connection: close; the answer is
// what comes before the close, waiting up to 5 s for each piece. Empty reply
// (status 0) when nothing came.
Reply request(int port, const std::string& method, const std::string& target,
              const std::vector<std::string>& headers, const std::string& body = "");

}  // namespace testhttp
