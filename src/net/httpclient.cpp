#include "net/httpclient.h"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#ifndef _WIN32
#include <openssl/crypto.h>  // libcurl speaks TLS through OpenSSL here, through Schannel on Windows
#endif
#include <uriparser/Uri.h>

#include "base/cancel.h"
#include "base/text.h"
#include "net/waker.h"

namespace {

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The TLS library keeps state for each thread that uses it (its random
// generators among others, made when libcurl draws on them). That state is
// released here when the thread ends, rather than left to the library's own
// clean-up, so threads that come and go (a fetch or a probe each) leave
// nothing behind whatever the library's build does at thread exit.
#ifndef _WIN32
struct ThreadState {
  ~ThreadState() { OPENSSL_thread_stop(); }
};
#endif

void ensureInit() {
  static GlobalInit once;
#ifndef _WIN32
  thread_local ThreadState releasedAtThreadEnd;
  (void)releasedAtThreadEnd;
#endif
}

struct Transfer {
  const HttpOptions* opt = nullptr;
  HttpResult* res = nullptr;
  bool overLimit = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->opt->maxBody - std::min(t->opt->maxBody, t->res->body.size());
  if (len > room) {
    t->res->body.append(data, room);
    t->res->truncated = true;
    t->overLimit = true;
    return 0;  // ends the transfer; what was kept is the body
  }
  t->res->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    t->res->headers.clear();  // a new response (after 100 Continue and the like)
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return len;
  std::string name = lowerASCII(line.substr(0, colon));
  std::string value = line.substr(colon + 1);
  size_t b = value.find_first_not_of(" \t");
  value = b == std::string::npos ? "" : value.substr(b);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  t->res->headers.emplace(name, value);  // keeps the first of several
  return len;
}

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// An easy handle added to a multi handle for the time of one transfer; the
// easy handle must outlive it.
class Attached {
 public:
  Attached(CURLM* m, CURL* h) : m_(m), h_(h) { curl_multi_add_handle(m_, h_); }
  ~Attached() { curl_multi_remove_handle(m_, h_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CURLM* m_;
  CURL* h_;
};

// The extra request headers as a curl list; null when there are none.
HeaderList requestHeaders(const HttpOptions& opt) {
  curl_slist* list = nullptr;
  for (const auto& [k, v] : opt.headers) {
    curl_slist* grown = curl_slist_append(list, (k + ": " + v).c_str());
    if (!grown) break;  // out of memory: send the headers appended so far
    list = grown;
  }
  return HeaderList(list);
}

// Sets every option of one request on `h`; `t`, `hdrs` and `body` (null for a
// GET) must outlive the transfer.
void configure(CURL* h, const std::string& url, const HttpOptions& opt, long timeoutMs, Transfer& t,
               curl_slist* hdrs, const std::string* body) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, timeoutMs));
  // A name look-up still running when the transfer ends (time-out,
  // cancellation) is left to finish on its own thread, which then frees
  // itself; without this the handle's clean-up would wait for it, as long as
  // the system's resolver takes (10 s and more with a silent name server).
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (opt.http11) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (opt.gzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (!opt.verifyTLS) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (!opt.caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, opt.caFile.c_str());
  }
  if (hdrs) curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
}

// How a transfer ended.
struct Ending {
  bool cancelled = false;
  bool done = false;        // libcurl reported the transfer complete
  CURLcode code = CURLE_OK;  // its result when done
};

// Drives the transfer until it completes, fails or is cancelled.
Ending perform(CURLM* m, const HttpOptions& opt) {
  Ending e;
  // The stop as a socket (on Windows libcurl waits on sockets alone).
  std::optional<net::StopWaker> stop;
  if (opt.cancel) stop.emplace(opt.cancel->token());
  int running = 1;
  while (running) {
    if (curl_multi_perform(m, &running) != CURLM_OK || !running) break;
    curl_waitfd extra{};
    unsigned nExtra = 0;
    if (opt.cancel) {
      if ((e.cancelled = opt.cancel->cancelled())) break;
      if (stop->handle() != net::invalidSocket) {
        extra.fd = static_cast<curl_socket_t>(stop->handle());
        extra.events = CURL_WAIT_POLLIN;
        nExtra = 1;
      }
    }
    curl_multi_poll(m, nExtra ? &extra : nullptr, nExtra, 200, nullptr);
    if ((e.cancelled = opt.cancel && opt.cancel->cancelled())) break;
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    e.code = msg->data.result;
    e.done = true;
  }
  return e;
}

// Fills `res` from how the transfer on `h` ended; returns the redirect target
// when the answer is a redirect, else "".
std::string conclude(CURL* h, const Ending& e, const Transfer& t, const HttpOptions& opt, HttpResult& res) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (e.cancelled) {
    res.error = "cancelled";
  } else if (!e.done) {
    res.error = "failed";
  } else if (e.code == CURLE_OK || (e.code == CURLE_WRITE_ERROR && t.overLimit)) {
    res.ok = status > 0;
    res.status = static_cast<int>(status);
    if (!res.ok) res.error = "no answer";
    char* redir = nullptr;
    if (res.ok && status >= 300 && status < 400 &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redir) == CURLE_OK && redir)
      return redir;
  } else {
    res.error = curl_easy_strerror(e.code);
    res.status = static_cast<int>(status);  // non-zero: the head arrived, the body then failed
    if (opt.keepPartial && status > 0 && e.code != CURLE_OPERATION_TIMEDOUT) res.ok = true;
  }
  return "";
}

// What one request without redirects gave, and where its redirect leads ("" for none).
struct Fetched {
  HttpResult result;
  std::string location;
};

Fetched fetchOnce(const std::string& url, const HttpOptions& opt, long timeoutMs, const std::string* body) {
  Fetched f;
  f.result.url = url;
  HeaderList hdrs = requestHeaders(opt);  // freed last, after the handle that uses it
  EasyHandle h(curl_easy_init());
  MultiHandle m(curl_multi_init());
  if (!h || !m) {
    f.result.error = "no handle";
    return f;
  }
  Transfer t{&opt, &f.result};
  configure(h.get(), url, opt, timeoutMs, t, hdrs.get(), body);
  Ending e;
  {
    Attached transfer(m.get(), h.get());
    e = perform(m.get(), opt);
  }
  f.location = conclude(h.get(), e, t, opt, f.result);
  return f;
}

}  // namespace

HttpResult httpGet(const std::string& url, const HttpOptions& options) {
  ensureInit();
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  HttpResult res;
  std::string current = url;
  for (int hops = 0;; ++hops) {
    long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      res = HttpResult{};
      res.url = current;
      res.error = "timed out";
      return res;
    }
    Fetched f = fetchOnce(current, options, left, nullptr);
    res = std::move(f.result);
    if (!res.ok || f.location.empty()) return res;
    if (hops >= options.maxRedirects || !options.redirect || !options.redirect(current, f.location)) return res;
    current = std::move(f.location);
  }
}

HttpResult httpPost(const std::string& url, const std::string& body, const HttpOptions& options) {
  ensureInit();
  return fetchOnce(url, options, static_cast<long>(options.timeout.count()), &body).result;
}

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  UriUriA baseUri, refUri, result;
  const char* err = nullptr;
  if (uriParseSingleUriA(&baseUri, base.c_str(), &err) != URI_SUCCESS) return std::nullopt;
  if (uriParseSingleUriA(&refUri, reference.c_str(), &err) != URI_SUCCESS) {
    uriFreeUriMembersA(&baseUri);
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (uriAddBaseUriA(&result, &refUri, &baseUri) == URI_SUCCESS) {
    int chars = 0;
    if (uriToStringCharsRequiredA(&result, &chars) == URI_SUCCESS) {
      std::string buf(static_cast<size_t>(chars) + 1, '\0');
      if (uriToStringA(buf.data(), &result, chars + 1, nullptr) == URI_SUCCESS) {
        buf.resize(static_cast<size_t>(chars));
        out = buf;
      }
    }
    uriFreeUriMembersA(&result);
  }
  uriFreeUriMembersA(&baseUri);
  uriFreeUriMembersA(&refUri);
  return out;
}
