#include "instance.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "net/httpclient.h"
#include "net/json.h"

std::string readInstanceURL(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string text;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > 65536) return "";
  }
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return "";
  // An exact "URL" wins; otherwise the first member whose name matches without case.
  auto exact = doc.find("URL");
  if (exact != doc.end()) return exact->is_string() ? exact->get<std::string>() : "";
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    std::string k = it.key();
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
    if (k == "url") return it->is_string() ? it->get<std::string>() : "";
  }
  return "";
}

static bool makeDirs(const std::string& dir) {
  std::string cur;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    cur = dir.substr(0, next);
    if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeInstanceFile(const std::string& dir, const std::string& path, const std::string& url) {
  if (!makeDirs(dir)) return false;
  std::string text = encodeJSON(jsonMap({{"URL", url}}));
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  fchmod(fd, 0600);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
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

bool instanceAnswers(const std::string& url) {
  if (!isLocalPageURL(url)) return false;
  std::string probe = url.substr(0, url.find('#')) + "hello";
  HttpOptions opt;
  opt.timeout = std::chrono::milliseconds(1000);
  opt.maxBody = 64;
  HttpResult r = httpGet(probe, opt);
  return r.ok && r.status == 200;
}
