#include "net/url.h"

#include <uriparser/Uri.h>
#include "base/text.h"

namespace {

std::string rangeText(const UriTextRangeA& r) {
  if (!r.first || !r.afterLast || r.afterLast < r.first) return "";
  return std::string(r.first, r.afterLast);
}

}  // namespace

bool parseURL(const std::string& text, urlParts& out) {
  out = urlParts{};
  if (text.find('\0') != std::string::npos) return false;
  UriUriA uri;
  const char* err = nullptr;
  if (uriParseSingleUriA(&uri, text.c_str(), &err) != URI_SUCCESS) return false;
  out.scheme = rangeText(uri.scheme);
  out.host = rangeText(uri.hostText);
  if (!out.host.empty()) {
    bool bracketed = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;
    out.hostPort = bracketed ? "[" + out.host + "]" : out.host;
    if (uri.portText.first) out.hostPort += ":" + rangeText(uri.portText);
  }
  uriFreeUriMembersA(&uri);
  return true;
}

bool isWebScheme(const std::string& scheme) {
  std::string s;
  for (char c : scheme) s += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s == "http" || s == "https";
}

bool pathUnescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (in.size() - i < 3) return false;
    int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return true;
}
