// libcurl from Debian's source, built with Schannel: it says so, fetches a
// page from a libmicrohttpd daemon on loopback, and an https address reaches
// the TLS layer (the plain-HTTP peer makes the handshake fail, but not as an
// unsupported protocol).
#include "server.h"
#include <curl/curl.h>
#include <cstdio>

static size_t collect(char* p, size_t, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, n);
  return n;
}

int main() {
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return 1;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!(info->features & CURL_VERSION_SSL) || !info->ssl_version ||
      !std::strstr(info->ssl_version, "Schannel"))
    return 2;
  LoopbackServer server;
  if (!server.daemon) return 3;
  std::string base = "127.0.0.1:" + std::to_string(server.port) + "/page";
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, ("http://" + base).c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  if (curl_easy_perform(h) != CURLE_OK) return 4;
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200 || body != "hello /page") return 5;
  curl_easy_setopt(h, CURLOPT_URL, ("https://" + base).c_str());
  CURLcode tls = curl_easy_perform(h);
  if (tls == CURLE_OK || tls == CURLE_UNSUPPORTED_PROTOCOL) return 6;
  std::printf("%s; https to a plain peer: %s\n", curl_version(), curl_easy_strerror(tls));
  curl_easy_cleanup(h);
  curl_global_cleanup();
  return 0;
}
