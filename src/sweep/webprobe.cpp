#include "sweep/webprobe.h"

#include <memory>
#include <re2/re2.h>
#include <uriparser/Uri.h>

#include "devices/store.h"
#include "discovery/mdns.h"
#include "net/httpclient.h"
#include "net/text.h"
#include "scan/cancel.h"

namespace {

constexpr size_t maxPage = 65536;
constexpr int maxRequests = 3;  // a redirect is followed only while at most this many were made

std::string hostOf(const std::string& url) {
  UriUriA uri;
  const char* err = nullptr;
  if (uriParseSingleUriA(&uri, url.c_str(), &err) != URI_SUCCESS) return "";
  std::string host;
  if (uri.hostText.first && uri.hostText.afterLast) host.assign(uri.hostText.first, uri.hostText.afterLast);
  uriFreeUriMembersA(&uri);
  return host;
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and sets len, or
// returns -1 with len 1 for a byte that does not start a valid sequence.
long decodeUTF8(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  size_t n;
  long cp, min;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; min = 0x10000; }
  else return -1;
  if (i + n > s.size()) return -1;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = n;
  return cp;
}

bool isSpace(long cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

const RE2& titlePattern() {
  static const RE2* re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);  // bytes as they are; no character set is decoded
    o.set_log_errors(false);
    return new RE2("(?is)<title[^>]*>(.*?)</title>", o);
  }();
  return *re;
}

}  // namespace

std::string webURL(const std::array<uint8_t, 4>& ip, int port) {
  std::string scheme = port == 443 ? "https" : "http";
  return scheme + "://" + ipText(ip) + portSuffix(scheme, port) + "/";
}

bool followRedirect(int requestsMade, const std::string& target, const std::string& ip) {
  return requestsMade <= maxRequests && hostOf(target) == ip;
}

std::string htmlUnescape(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> entities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
  return replaceEscapes(text, '&', entities);
}

std::string foldSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    long cp = decodeUTF8(text, i, len);
    if (cp >= 0 && isSpace(cp)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string pageTitle(std::string_view body) {
  re2::StringPiece match;
  if (!RE2::PartialMatch(re2::StringPiece(body.data(), body.size()), titlePattern(), &match)) return "";
  return foldSpace(htmlUnescape(std::string_view(match.data(), match.size())));
}

void applyWebInfo(Device& d, const std::string& url, const std::string& title, const std::string& server, int port,
                  unsigned sweep) {
  d.AddLink("Web page", url);
  if (!title.empty() && title.size() < 80) d.SetWebTitle(title, port, sweep);
  if (server.empty()) return;
  auto txt = boundedTxt(std::make_shared<const TxtMap>(TxtMap{{"server", server}}));
  if (txt->empty()) return;  // a Server header beyond a record's TXT bound
  for (auto& s : d.Services)
    if (s.Port == port) s.TXT = txt;  // a new map; a stored one is never changed in place
}

WebPage fetchPage(CancelContext& ctx, const std::string& url, const std::string& host) {
  int requests = 0;
  HttpOptions o;
  o.timeout = std::chrono::milliseconds(3000);
  o.verifyTLS = false;
  o.maxBody = maxPage;
  o.gzip = true;
  o.http11 = true;
  o.keepPartial = true;
  o.maxRedirects = maxRequests + 1;  // the hook below decides; this only bounds the loop
  o.redirect = [&](const std::string&, const std::string& to) { return followRedirect(++requests, to, host); };
  o.cancel = &ctx;
  HttpResult r = httpGet(url, o);
  WebPage page;
  if (!r.ok) return page;
  page.ok = true;
  page.title = pageTitle(r.body);
  auto it = r.headers.find("server");
  if (it != r.headers.end()) page.server = it->second;
  return page;
}

void webInfo(CancelContext& ctx, Store& store, const std::array<uint8_t, 4>& ip, int port, unsigned sweep) {
  const std::string url = webURL(ip, port);
  WebPage page = fetchPage(ctx, url, ipText(ip));
  if (!page.ok) return;
  store.Update(ip, [&](Device& d) { applyWebInfo(d, url, page.title, page.server, port, sweep); });
}
