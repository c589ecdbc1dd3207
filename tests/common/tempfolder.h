#pragma once
// A fresh folder of this user's for one test, mode 700, removed at the end;
// and writing a whole file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder of this user's, mode 700, removed at the end.
struct TempFolder {
  std::string path;
  TempFolder() {
    char tmpl[] = "/tmp/vantiro-inst-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

inline void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
