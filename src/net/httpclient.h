#pragma once
// A small HTTP(S) client over libcurl.
//
// One call fetches one address: httpGet asks with GET, httpPost sends a body
// with POST (its Content-Type goes in the options' headers) and never
// follows a redirect. Redirects are never followed by libcurl: each
// 3xx answer with a Location is offered to `redirect`, which decides whether
// to go on (at most maxRedirects times); otherwise the 3xx answer is the result.
// The time-out covers the whole call, redirects and name look-ups included:
// a look-up that outlasts it is abandoned, not waited for. A cancellation
// context ends the transfer at once. Only http and https are spoken; no proxy.
// Calls may run on several threads at once; each uses handles of its own.
// What the TLS library keeps for a calling thread is released when that
// thread ends.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

class CancelContext;

struct HttpOptions {
  std::chrono::milliseconds timeout{3000};
  bool verifyTLS = true;
  std::string caFile;             // extra trust anchors (tests); empty: the system store
  size_t maxBody = 1 << 20;       // bytes kept; the rest is not read
  bool gzip = false;              // ask for and decode gzip
  bool http11 = true;             // speak HTTP/1.1 only
  int maxRedirects = 0;
  // (from, to) -> follow? `to` is already resolved against `from`.
  std::function<bool(const std::string& from, const std::string& to)> redirect;
  CancelContext* cancel = nullptr;
  // A body cut short by an error other than the time-out or cancellation
  // (connection lost, bad compression) still makes a result with what was read.
  bool keepPartial = false;
  std::map<std::string, std::string> headers;  // extra request headers
};

struct HttpResult {
  bool ok = false;          // a response head arrived (any status)
  int status = 0;           // also set when ok is false but the head arrived before the failure
  std::string url;          // address of the answer that is the result
  std::string body;         // at most maxBody bytes
  bool truncated = false;   // the body was longer than maxBody
  std::map<std::string, std::string> headers;  // lower-case names; first value of each
  std::string error;        // why ok is false
};

HttpResult httpGet(const std::string& url, const HttpOptions& options);
// A POST of `body`; a 3xx answer is the result whatever `redirect` says.
HttpResult httpPost(const std::string& url, const std::string& body, const HttpOptions& options);

// Resolves a reference against a base address (RFC 3986); nothing when either
// does not parse or the two do not combine.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);
