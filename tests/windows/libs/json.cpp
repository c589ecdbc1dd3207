// nlohmann/json from Debian's source: parses, reads and refuses bad input.
#include <nlohmann/json.hpp>
#include <cstdio>

int main() {
  auto doc = nlohmann::json::parse(R"({"ip":"198.18.0.7","ports":[80,443],"name":"Caf\u00e9"})");
  if (doc["ports"][1].get<int>() != 443) return 1;
  if (doc["name"].get<std::string>() != "Caf\xc3\xa9") return 2;
  if (nlohmann::json::accept("{\"a\":")) return 3;
  std::puts(doc.dump().c_str());
  return 0;
}
