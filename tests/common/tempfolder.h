#pragma once
// A fresh folder of this user's for one test, removed at the end; and
// writing a whole file. Paths are UTF-8 text, as the program keeps them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// The file system's path for UTF-8 text (on Windows the narrow forms would
// read it in the ANSI code page).
inline std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A fresh folder of this user's (mode 700 on POSIX; on Windows in the
// user's own temporary folder, whose access it inherits), removed at the end.
struct TempFolder {
  std::string path;
  TempFolder() {
#ifdef _WIN32
    std::random_device random;
    for (;;) {
      std::filesystem::path p = std::filesystem::temp_directory_path() / ("vantiro-inst-" + std::to_string(random()));
      if (std::filesystem::create_directory(p)) {
        const std::u8string text = p.u8string();
        path.assign(text.begin(), text.end());
        break;
      }
    }
#else
    char tmpl[] = "/tmp/vantiro-inst-XXXXXX";
    path = mkdtemp(tmpl);
#endif
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fsPath(path), ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

inline void spit(const std::string& path, const std::string& text) {
  std::ofstream(fsPath(path), std::ios::binary | std::ios::trunc) << text;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
