// Writes the CSV export the program's one-shot listing writes, for device
// records and manuals given on standard input as one JSON document:
// {"devices": [...], "manuals": [...]} (manuals as the library document holds
// them). The page tests compare its bytes with the page's own export.
#include <iostream>
#include <iterator>
#include <string>

#include "manuals/device_csv.h"
#include "manuals/library.h"

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const Json doc = Json::parse(input, nullptr, false);
  if (!doc.is_object()) {
    std::cerr << "csv_export: the input is not a JSON object\n";
    return 2;
  }
  const Json manuals = doc.contains("manuals") ? doc["manuals"] : Json::array();
  const LibraryDoc library = parseLibraryDoc(encodeJSON(Json{{"manuals", manuals}}));
  std::cout << devicesCSV(doc.contains("devices") ? doc["devices"] : Json::array(), library.Manuals);
  return std::cout.good() ? 0 : 1;
}
