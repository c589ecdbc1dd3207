#include "app/instance.h"

#include <algorithm>

#include "net/httpclient.h"
#include "net/json.h"
#include "platform/files.h"
#include "platform/hmac.h"
#include "platform/uuid.h"
#include "base/text.h"

namespace {

constexpr size_t maxInstanceBytes = 65536;

bool isLowerHex(const std::string& text, size_t digits) {
  return text.size() == digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string urlOf(const std::string& text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return "";
  // An exact "URL" wins; otherwise the first member whose name matches without case.
  auto exact = doc.find("URL");
  if (exact != doc.end()) return exact->is_string() ? exact->get<std::string>() : "";
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (lowerASCII(it.key()) == "url") return it->is_string() ? it->get<std::string>() : "";
  }
  return "";
}

}  // namespace

std::string readInstanceURL(const std::string& dir) {
  Result<Folder> folder = Folder::open(dir);
  if (!folder.ok()) return "";
  auto file = folder->readRegular(instanceFileName, maxInstanceBytes);
  return file ? urlOf(file->text) : "";
}

bool writeInstanceFile(const std::string& dir, const std::string& url) {
  Result<Folder> folder = Folder::open(dir);
  if (!folder.ok()) return false;
  return folder->writeOwnerOnly(instanceFileName, encodeJSON(jsonMap({{"URL", url}})));
}

void removeOwnInstanceFile(const std::string& dir, const std::string& url) {
  Result<Folder> folder = Folder::open(dir);
  if (!folder.ok()) return;
  auto file = folder->readRegular(instanceFileName, maxInstanceBytes);
  if (file && urlOf(file->text) == url) folder->removeIfSame(instanceFileName, *file);
}

bool isLocalPageURL(const std::string& url) {
  for (const char* prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    std::string p = prefix;
    if (url.rfind(p, 0) != 0) continue;
    size_t i = p.size(), digits = 0;
    while (i < url.size() && url[i] >= '0' && url[i] <= '9') ++i, ++digits;
    if (digits == 0 || digits > 5) return false;
    return i < url.size() && url[i] == '/';
  }
  return false;
}

bool isHelloChallenge(const std::string& text) { return isLowerHex(text, 32); }

std::string helloProof(const std::string& token, const std::string& challenge) {
  const std::optional<Sha256Digest> mac = hmacSha256(token, challenge);
  return mac ? hexText(mac->data(), mac->size()) : "";
}

bool instanceAnswers(const std::string& url) {
  if (!isLocalPageURL(url)) return false;
  size_t hash = url.find('#');
  if (hash == std::string::npos) return false;
  const std::string token = url.substr(hash + 1);
  const std::string challenge = randomHex(16);
  if (!isLowerHex(token, 32) || challenge.empty()) return false;
  HttpOptions opt;
  opt.timeout = std::chrono::milliseconds(1000);
  opt.maxBody = 256;
  HttpResult r = httpGet(url.substr(0, hash) + "hello?c=" + challenge, opt);
  if (!r.ok || r.status != 200) return false;
  const std::string want = helloProof(token, challenge);
  return !want.empty() && r.body.size() == want.size() && sameBytes(r.body.data(), want.data(), want.size());
}
