// library.json of any shape: reading never crashes, nothing read can name a
// file outside the manuals folder, and what is read writes out to a document
// that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "manuals/library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  LibraryDoc doc = parseLibraryDoc(text);
  for (const Manual& m : doc.Manuals) {
    if (m.ID.empty()) __builtin_trap();
    if (m.File.find('/') != std::string::npos || m.File == "." || m.File == "..") __builtin_trap();
  }
  for (const auto& [k, v] : doc.Notes)
    if (k.empty() || v.empty()) __builtin_trap();
  std::string once = encodeLibraryDoc(doc);
  std::string twice = encodeLibraryDoc(parseLibraryDoc(once));
  if (once != twice) __builtin_trap();
  return 0;
}
