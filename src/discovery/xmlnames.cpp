#include "discovery/xmlnames.h"

#include <string_view>

std::string_view localName(const char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node childByLocalName(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
  return {};
}

pugi::xml_node descendantByLocalName(pugi::xml_node root, const char* name) {
  // find_node walks the tree without recursion, so deep nesting costs no stack.
  return root.find_node(
      [name](pugi::xml_node n) { return n.type() == pugi::node_element && localName(n.name()) == name; });
}

std::string charData(pugi::xml_node n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return out;
}
