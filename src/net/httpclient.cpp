#include "net/httpclient.h"

#include <algorithm>
#include <curl/curl.h>
#include <mutex>
#include <uriparser/Uri.h>

#include "base/cancel.h"
#include "base/text.h"

namespace {

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensureInit() {
  static GlobalInit once;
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

// One request without redirects. Returns the redirect target in `location`
// when the answer is a redirect.
void fetchOnce(const std::string& url, const HttpOptions& opt, long timeoutMs, HttpResult& res,
               std::string& location) {
  res = HttpResult{};
  res.url = url;
  location.clear();
  CURL* h = curl_easy_init();
  if (!h) {
    res.error = "no handle";
    return;
  }
  Transfer t{&opt, &res};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, timeoutMs));
  // A name look-up still running when the transfer ends (time-out,
  // cancellation) is left to finish on its own thread, which then frees
  // itself; without this the clean-up below would wait for it, as long as the
  // system's resolver takes (10 s and more with a silent name server).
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
  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : opt.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
  if (hdrs) curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);

  CURLM* m = curl_multi_init();
  curl_multi_add_handle(m, h);
  int running = 1;
  CURLcode code = CURLE_OK;
  bool cancelled = false;
  while (running) {
    if (curl_multi_perform(m, &running) != CURLM_OK) break;
    if (!running) break;
    curl_waitfd extra{};
    unsigned nExtra = 0;
    if (opt.cancel) {
      if (opt.cancel->cancelled()) {
        cancelled = true;
        break;
      }
      extra.fd = opt.cancel->fd();
      extra.events = CURL_WAIT_POLLIN;
      nExtra = 1;
    }
    curl_multi_poll(m, nExtra ? &extra : nullptr, nExtra, 200, nullptr);
    if (opt.cancel && opt.cancel->cancelled()) {
      cancelled = true;
      break;
    }
  }
  int left = 0;
  bool done = false;
  while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      code = msg->data.result;
      done = true;
    }
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (cancelled) {
    res.error = "cancelled";
  } else if (!done) {
    res.error = "failed";
  } else if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.overLimit)) {
    res.ok = status > 0;
    res.status = static_cast<int>(status);
    if (!res.ok) res.error = "no answer";
    char* redir = nullptr;
    if (res.ok && status >= 300 && status < 400 &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redir) == CURLE_OK && redir)
      location = redir;
  } else {
    res.error = curl_easy_strerror(code);
    res.status = static_cast<int>(status);  // non-zero: the head arrived, the body then failed
    if (opt.keepPartial && status > 0 && code != CURLE_OPERATION_TIMEDOUT) {
      res.ok = true;
      res.status = static_cast<int>(status);
    }
  }
  curl_multi_remove_handle(m, h);
  curl_multi_cleanup(m);
  curl_easy_cleanup(h);
  if (hdrs) curl_slist_free_all(hdrs);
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
    std::string location;
    fetchOnce(current, options, left, res, location);
    if (!res.ok || location.empty()) return res;
    if (hops >= options.maxRedirects || !options.redirect || !options.redirect(current, location)) return res;
    current = location;
  }
}

std::string resolveURL(const std::string& base, const std::string& reference) {
  UriUriA baseUri, refUri, result;
  const char* err = nullptr;
  if (uriParseSingleUriA(&baseUri, base.c_str(), &err) != URI_SUCCESS) return "";
  if (uriParseSingleUriA(&refUri, reference.c_str(), &err) != URI_SUCCESS) {
    uriFreeUriMembersA(&baseUri);
    return "";
  }
  std::string out;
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
