#include "net/url.h"

#include <algorithm>

#include <uriparser/Uri.h>
#include <vector>
#include "base/text.h"

namespace {

std::string rangeText(const UriTextRangeA& r) {
  if (!r.first || !r.afterLast || r.afterLast < r.first) return "";
  return std::string(r.first, r.afterLast);
}

}  // namespace

std::optional<urlParts> parseURL(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  UriUriA uri;
  const char* err = nullptr;
  if (uriParseSingleUriA(&uri, text.c_str(), &err) != URI_SUCCESS) return std::nullopt;
  urlParts out;
  out.scheme = rangeText(uri.scheme);
  out.host = rangeText(uri.hostText);
  if (!out.host.empty()) {
    bool bracketed = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;
    out.hostPort = bracketed ? "[" + out.host + "]" : out.host;
    if (uri.portText.first) out.hostPort += ":" + rangeText(uri.portText);
  }
  uriFreeUriMembersA(&uri);
  return out;
}

bool isWebScheme(const std::string& scheme) {
  return equalFoldASCII(scheme, "http") || equalFoldASCII(scheme, "https");
}

std::optional<std::string> pathUnescape(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (in.size() - i < 3) return std::nullopt;
    int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

std::string fileURL(const std::string& path) {
  std::vector<char> out(8 + 3 * path.size() + 1);
#ifdef _WIN32
  std::string windows = path;  // uriparser takes '\\' alone as the separator there
  std::replace(windows.begin(), windows.end(), '/', '\\');
  const int made = uriWindowsFilenameToUriStringA(windows.c_str(), out.data());  // "C:\x" -> "file:///C:/x"
#else
  const int made = uriUnixFilenameToUriStringA(path.c_str(), out.data());
#endif
  if (made != URI_SUCCESS) return "";
  return out.data();
}
