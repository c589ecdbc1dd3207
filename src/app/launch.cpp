#include "app/launch.h"

#include <optional>
#include <string_view>
#include <vector>

#include "net/url.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

constexpr size_t maxPageBytes = 4096;

bool isAddressChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::string_view(":/.#_-").find(c) != std::string_view::npos;
}

// Where the page may go, in order of preference.
std::vector<std::string> pageFolders(const std::string& dataFolder) {
  std::vector<std::string> out{dataFolder};
  if (std::optional<std::string> runtime = runtimeFolder()) out.push_back(*runtime);
  return out;
}

}  // namespace

std::string launchPageText(const std::string& url) {
  for (char c : url)
    if (!isAddressChar(c)) return "";
  return "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<title>Tarnwick Vantiro</title>\n<script>location.replace(\"" + url + "\");</script>\n"
         "<p><a href=\"" + url + "\">Open Tarnwick Vantiro</a></p>\n";
}

bool openPage(const std::string& dataFolder, const std::string& url) {
  const std::string text = launchPageText(url);
  if (text.empty()) return false;
  for (const std::string& dir : pageFolders(dataFolder)) {
    Result<Folder> folder = Folder::open(dir);
    if (!folder.ok() || !folder->writeOwnerOnly(launchPageName, text)) continue;
    openURL(fileURL(joinPath(dir, launchPageName)));
    return true;
  }
  return false;
}

void removeOwnPage(const std::string& dataFolder, const std::string& url) {
  const std::string text = launchPageText(url);
  for (const std::string& dir : pageFolders(dataFolder)) {
    Result<Folder> folder = Folder::open(dir);
    if (!folder.ok()) continue;
    auto file = folder->readRegular(launchPageName, maxPageBytes);
    if (file && !text.empty() && file->text == text) folder->removeIfSame(launchPageName, *file);
  }
}
