#include "http/answer.h"

void writeJSON(httplib::Response& res, const Json& value) {
  std::string body;
  try {
    body = encodeJSON(value);
  } catch (...) {
    body = "null";
  }
  body += '\n';
  res.status = 200;
  res.headers.erase("Content-Type");
  res.headers.erase("Cache-Control");
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json");
}

void writeOK(httplib::Response& res) { writeJSON(res, jsonMap({{"ok", true}})); }

void writeError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.headers.erase("Content-Type");
  res.headers.erase("X-Content-Type-Options");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(message + "\n", "text/plain; charset=utf-8");
}
