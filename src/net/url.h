#pragma once
// Parts of an absolute or relative URL (RFC 3986, through uriparser).
#include <string>

struct urlParts {
  std::string scheme;    // as written
  std::string host;      // without brackets; empty when the reference has none
  std::string hostPort;  // host as written (brackets kept) and ":port" when a port is written
};

// False when the text does not parse as a URI reference.
bool parseURL(const std::string& text, urlParts& out);

// Whether a scheme is "http" or "https", letter case ignored.
bool isWebScheme(const std::string& scheme);

// Percent-decodes a path segment ("+" stays "+"); false on a malformed escape.
bool pathUnescape(const std::string& in, std::string& out);
