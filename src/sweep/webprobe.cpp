#include "sweep/webprobe.h"

#include <memory>
#include <re2/re2.h>
#include <uriparser/Uri.h>

#include "devices/store.h"
#include "net/httpclient.h"
#include "base/text.h"
#include "base/cancel.h"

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

std::string webURL(const IPv4& ip, int port) {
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
    char32_t cp = 0;
    size_t len = decodeUTF8(text, i, cp);
    if (len != 0 && isUnicodeSpace(cp)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      if (len == 0) len = 1;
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

std::optional<WebPage> fetchPage(CancelContext& ctx, const std::string& url, const std::string& host) {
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
  if (!r.ok) return std::nullopt;
  WebPage page;
  page.title = pageTitle(r.body);
  auto it = r.headers.find("server");
  if (it != r.headers.end()) page.server = it->second;
  return page;
}

void webInfo(CancelContext& ctx, Store& store, const IPv4& ip, int port, unsigned sweep) {
  const std::string url = webURL(ip, port);
  const std::optional<WebPage> page = fetchPage(ctx, url, ipText(ip));
  if (!page) return;
  store.Update(ip, [&](Device& d) { applyWebInfo(d, url, page->title, page->server, port, sweep); },
               Proof::ownAddress);
}
