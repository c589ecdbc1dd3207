#pragma once
// Reading XML from devices by local element names, whatever prefix (and so
// whatever namespace) a device writes them with.
//
// Thread rule: plain functions on nodes of a document the caller holds; any
// thread.
#include <pugixml.hpp>
#include <string>
#include <string_view>

// The part of a qualified name after its last ":".
std::string_view localName(const char* name);
// The first child element of `parent` with that local name; null when none.
pugi::xml_node childByLocalName(pugi::xml_node parent, const char* name);
// The first element below `root` (at any depth, document order) with that
// local name; null when none.
pugi::xml_node descendantByLocalName(pugi::xml_node root, const char* name);
// The element's own character data (text and CDATA), nested elements left out.
std::string charData(pugi::xml_node n);
