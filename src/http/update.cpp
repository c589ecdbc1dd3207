#include "http/update.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "base/version.h"
#include "http/answer.h"
#include "net/httpclient.h"
#include "net/json_read.h"
#include "base/version.h"
#include "base/text.h"

namespace {

constexpr size_t maxDocument = 16384;
constexpr int maxRedirects = 10;

// A decimal integer with an optional sign, or 0.
long long versionPart(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return 0;
  // Accumulated as a negative number so that the most negative value fits;
  // a number outside the 64-bit range is not a number either.
  const long long lowest = std::numeric_limits<long long>::min();
  long long n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    int d = s[i] - '0';
    if (n < (lowest + d) / 10) return 0;
    n = n * 10 - d;
  }
  if (!negative && n == lowest) return 0;
  return negative ? n : -n;
}

std::vector<long long> versionNumbers(std::string v) {
  if (!v.empty() && v[0] == 'v') v.erase(0, 1);
  std::vector<long long> out;
  size_t start = 0;
  for (;;) {
    size_t dot = v.find('.', start);
    out.push_back(versionPart(v.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

// The host (and port) of "scheme://host[:port][/...]".
std::string hostOf(const std::string& base) {
  size_t start = base.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  return base.substr(start, base.find('/', start) - start);
}

Json errorAnswer(const std::string& message) { return jsonMap({{"error", message}}); }

}  // namespace

bool newer(const std::string& a, const std::string& b) {
  std::vector<long long> x = versionNumbers(a), y = versionNumbers(b);
  for (size_t i = 0; i < 3; ++i) {
    long long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return false;
}

std::optional<UpdateInfo> parseUpdateInfo(const std::string& body) {
  std::optional<nlohmann::json> read = readFirstJSON(std::string_view(body).substr(0, maxDocument));
  if (!read || !read->is_object()) return std::nullopt;
  const nlohmann::json& doc = *read;
  UpdateInfo info;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    std::string name = lowerASCII(it.key());
    if (name != "version" && name != "notes" && name != "mac" && name != "windows") continue;
    if (it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    if (name == "version") info.version = it->get<std::string>();
    if (name == "notes") info.notes = it->get<std::string>();
  }
  if (info.version.empty()) return std::nullopt;
  return info;
}

Json checkUpdate(const std::string& base, const std::string& caFile, std::chrono::milliseconds timeout) {
  const std::string host = hostOf(base);
  long long now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  HttpOptions opt;
  opt.timeout = timeout;
  opt.verifyTLS = true;
  opt.caFile = caFile;
  opt.maxBody = maxDocument;
  opt.maxRedirects = maxRedirects;
  opt.redirect = [](const std::string&, const std::string&) { return true; };
  HttpResult res = httpGet(base + "/apps/scanner/latest.json?t=" + std::to_string(now), opt);
  // Once a response head has arrived the site was reached: a body that then
  // breaks off or runs into the time-out is decoded as far as it came.
  if (!res.ok && res.status == 0)
    return errorAnswer("Could not reach " + host + ". Check this computer's internet connection.");
  std::optional<UpdateInfo> info = parseUpdateInfo(res.body);
  if (!info) return errorAnswer("The update information could not be read.");
  return jsonMap({{"current", version},
                  {"latest", info->version},
                  {"newer", newer(info->version, version)},
                  {"notes", info->notes},
                  {"page", base + "/apps/scanner/"}});
}

void handleUpdate(Site&, const http::Request&, http::Response& res) {
  writeJSON(res, checkUpdate(std::string("https://") + VANTIRO_UPDATE_HOST, ""));
}
