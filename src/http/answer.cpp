#include "http/answer.h"

void writeJSONText(http::Response& res, std::string text) {
  res.status = 200;
  res.set("Cache-Control", "no-store");
  res.text(std::move(text), "application/json");
}

void writeJSONShared(http::Response& res, std::shared_ptr<const std::string> text) {
  res.status = 200;
  res.set("Cache-Control", "no-store");
  res.shared(std::move(text), "application/json");
}

void writeJSON(http::Response& res, const Json& value) {
  std::string body;
  try {
    body = encodeJSON(value);
  } catch (const nlohmann::json::exception&) {
    body = "null";  // an answer is always sent; the encoder's failure is not the page's business
  }
  body += '\n';
  writeJSONText(res, std::move(body));
}

void writeOK(http::Response& res) { writeJSON(res, jsonMap({{"ok", true}})); }

void writeError(http::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set("X-Content-Type-Options", "nosniff");
  res.text(message + "\n", "text/plain; charset=utf-8");
}
