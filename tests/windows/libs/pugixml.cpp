// pugixml from Debian's source: a UPnP-style description parses, XPath finds
// the friendly name, and a truncated document is refused.
#include <pugixml.hpp>
#include <cstdio>
#include <cstring>

int main() {
  const char* xml =
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
      "<device><friendlyName>Stage Left \xc3\xa9</friendlyName>"
      "<modelName>X1</modelName></device></root>";
  pugi::xml_document doc;
  if (!doc.load_string(xml)) return 1;
  auto name = doc.select_node("/root/device/friendlyName").node().child_value();
  if (std::strcmp(name, "Stage Left \xc3\xa9") != 0) return 2;
  pugi::xml_document bad;
  if (bad.load_string("<root><device>")) return 3;
  std::printf("%s\n", name);
  return 0;
}
