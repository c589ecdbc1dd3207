#pragma once
// Parts of an absolute or relative URL (RFC 3986, through uriparser), and the
// small text rules of web addresses. Pure functions; any thread.
#include <optional>
#include <string>

struct urlParts {
  std::string scheme;    // as written
  std::string host;      // without brackets; empty when the reference has none
  std::string hostPort;  // host as written (brackets kept) and ":port" when a port is written
};

// Nothing when the text does not parse as a URI reference.
std::optional<urlParts> parseURL(const std::string& text);

// Whether a scheme is "http" or "https", letter case ignored.
bool isWebScheme(const std::string& scheme);

// Percent-decodes a path segment ("+" stays "+"); nothing on a malformed escape.
std::optional<std::string> pathUnescape(const std::string& in);

// The file: URL of an absolute path of this system; every byte but the
// unreserved ones and the separators is percent-encoded.
std::string fileURL(const std::string& path);
