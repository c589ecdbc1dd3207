#pragma once
// Guards on a request body as the server receives it: framing that two
// Content-Length headers make ambiguous, a body that trickles in too slowly
// to be a genuine upload, and a client that ended its sending side before
// its body was whole.
//
// Bounds: after its first window, every window of a body must bring at least
// its minimum of bytes (the server's setting: 1 KiB in every 10 s); a body
// that goes silent altogether is ended by the server's idle limit instead.
//
// Thread rule: plain functions without shared state, any thread; a BodyPace
// belongs to the one request whose body it measures.
#include <chrono>
#include <cstdint>
#include <optional>

#include "http/server.h"

namespace http {

// The body length that a request's head fixes: its Content-Length. Nothing
// when the body comes with a Transfer-Encoding instead (which the library
// frames it by), or when there is no Content-Length, one that is not a
// decimal number, or several that disagree.
std::optional<uint64_t> announcedLength(const Request& req);

// Whether the Content-Length headers of a request disagree: more than one,
// not all the same number. The library frames the body by the first, so the
// rest of it would be read as another request.
bool lengthsDisagree(const Request& req);

// When they do, answers 400 "Bad Request" in `res` and returns true.
bool refuseAmbiguousLength(const Request& req, Response& res);

// Whether the client has ended its sending side with nothing left unread on
// the socket (a peek, which takes nothing from it).
bool inputEnded(net::SocketHandle socket);

// The pace of one body. Bytes count for the time they arrive in; bytes that
// end a pause are spread evenly over it, as they may have waited in the
// socket while the server was busy.
class BodyPace {
 public:
  using Clock = std::chrono::steady_clock;

  // The first window, from `start`, is free; each later one needs `minBytes`.
  BodyPace(Clock::time_point start, Clock::duration window, uint64_t minBytes);

  // Counts `n` bytes that arrived at `now`. False once a window has closed
  // with fewer than its minimum; the body is then too slow.
  bool add(uint64_t n, Clock::time_point now);

 private:
  Clock::duration window_;
  uint64_t minBytes_;
  Clock::time_point last_;       // the previous arrival, or the start
  Clock::time_point windowEnd_;  // the end of the window being filled
  double inWindow_ = 0;          // bytes counted for that window
  bool free_ = true;             // that window is the first one
  bool slow_ = false;            // a window closed short
};

}  // namespace http
