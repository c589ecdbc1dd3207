#include "http/body_guard.h"

#include <charconv>
#include <string>

#include "base/text.h"
#include "http/answer.h"

namespace http {

namespace {

// A header value that is a decimal number and nothing else.
std::optional<uint64_t> decimal(const std::string& v) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

bool lengthsDisagree(const Request& req) {
  std::optional<std::optional<uint64_t>> first;  // the first Content-Length's number, once one is seen
  for (const auto& [k, v] : req.headers) {
    if (!equalFoldASCII(k, "Content-Length")) continue;
    std::optional<uint64_t> n = decimal(v);
    if (!first) first = n;
    else if (!n || *first != n) return true;
  }
  return false;
}

bool refuseAmbiguousLength(const Request& req, Response& res) {
  if (!lengthsDisagree(req)) return false;
  writeError(res, 400, "Bad Request");
  return true;
}

std::optional<uint64_t> announcedLength(const Request& req) {
  if (req.hasHeader("Transfer-Encoding") || !req.hasHeader("Content-Length") || lengthsDisagree(req))
    return std::nullopt;
  return decimal(req.header("Content-Length"));
}

bool inputEnded(net::SocketHandle socket) { return net::peekInput(socket) == net::Peeked::ended; }

BodyPace::BodyPace(Clock::time_point start, Clock::duration window, uint64_t minBytes)
    : window_(window), minBytes_(minBytes), last_(start), windowEnd_(start + window) {}

bool BodyPace::add(uint64_t n, Clock::time_point now) {
  if (slow_) return false;
  if (now < last_) now = last_;
  using Seconds = std::chrono::duration<double>;
  const double pause = Seconds(now - last_).count();
  Clock::time_point from = last_;
  // The part of the n bytes that arrived between `from` and `until`.
  auto share = [&](Clock::time_point until) { return pause > 0 ? n * Seconds(until - from).count() / pause : n; };
  while (now >= windowEnd_) {
    inWindow_ += share(windowEnd_);
    if (!free_ && inWindow_ + 0.5 < static_cast<double>(minBytes_)) {
      slow_ = true;
      return false;
    }
    free_ = false;
    inWindow_ = 0;
    from = windowEnd_;
    windowEnd_ += window_;
  }
  inWindow_ += share(now);
  last_ = now;
  return true;
}

}  // namespace http
