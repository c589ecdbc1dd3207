#include "http/multipart.h"

#include <cstring>
#include "base/text.h"

namespace {

}  // namespace

std::string HeaderParams::get(std::string_view key) const {
  for (const auto& [k, v] : params)
    if (k == key) return v;
  return "";
}

HeaderParams parseHeaderParams(std::string_view value) {
  HeaderParams out;
  size_t semi = value.find(';');
  for (char c : trimLWS(value.substr(0, semi))) out.type += lowerASCII(c);
  size_t i = semi == std::string_view::npos ? value.size() : semi + 1;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) ++i;
    size_t eq = value.find('=', i);
    size_t nextSemi = value.find(';', i);
    if (eq == std::string_view::npos || (nextSemi != std::string_view::npos && nextSemi < eq)) {
      i = nextSemi == std::string_view::npos ? value.size() : nextSemi + 1;  // a parameter without a value
      continue;
    }
    std::string key;
    for (char c : trimLWS(value.substr(i, eq - i))) key += lowerASCII(c);
    i = eq + 1;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string v;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // Only a quoted special character is escaped; any other backslash is
        // part of the text, as in a Windows path sent unescaped.
        if (value[i] == '\\' && i + 1 < value.size() && strchr("()<>@,;:\\\"/[]?=", value[i + 1])) ++i;
        v += value[i];
      }
      if (i < value.size()) ++i;  // the closing quote
      size_t end = value.find(';', i);
      i = end == std::string_view::npos ? value.size() : end + 1;
    } else {
      size_t end = value.find(';', i);
      v = std::string(trimLWS(value.substr(i, (end == std::string_view::npos ? value.size() : end) - i)));
      i = end == std::string_view::npos ? value.size() : end + 1;
    }
    if (!key.empty()) out.params.emplace_back(std::move(key), std::move(v));
  }
  return out;
}

std::string formBoundary(std::string_view contentType) {
  HeaderParams p = parseHeaderParams(contentType);
  if (p.type != "multipart/form-data") return "";
  return p.get("boundary");
}

MultipartParser::MultipartParser(std::string boundary, PartFn onPart, DataFn onData, EndFn onEnd)
    : delim_("\r\n--" + boundary), onPart_(std::move(onPart)), onData_(std::move(onData)), onEnd_(std::move(onEnd)) {
  buf_ = "\r\n";  // so that a delimiter at the very start is found like any other
}

bool MultipartParser::feed(const char* data, size_t n) {
  if (state_ == State::broken || state_ == State::stopped) return false;
  if (state_ == State::done) return true;  // the epilogue is not looked at
  buf_.append(data, n);
  while (step()) {
  }
  return state_ != State::broken && state_ != State::stopped;
}

bool MultipartParser::step() {
  switch (state_) {
    case State::preamble:
    case State::body:
      return stepContent();
    case State::delimiter:
      return stepDelimiter();
    case State::headers:
      return stepHeader();
    case State::done:
    case State::broken:
    case State::stopped:
      return false;
  }
  return false;
}

bool MultipartParser::stop() {
  state_ = State::stopped;
  return false;
}

// Content (or preamble) up to the next delimiter.
bool MultipartParser::stepContent() {
  size_t at = buf_.find(delim_);
  bool body = state_ == State::body;
  if (at == std::string::npos) {
    // Everything but a possible start of the delimiter is content (or preamble).
    size_t keep = std::min(buf_.size(), delim_.size() - 1);
    size_t emit = buf_.size() - keep;
    if (body && emit > 0 && !onData_(buf_.data(), emit)) return stop();
    buf_.erase(0, emit);
    return false;
  }
  if (body && at > 0 && !onData_(buf_.data(), at)) return stop();
  buf_.erase(0, at + delim_.size());
  inBody_ = body;
  endTold_ = false;
  state_ = State::delimiter;
  return true;
}

// After the boundary: "--" closes the form; white space and CR LF start a part.
bool MultipartParser::stepDelimiter() {
  if (inBody_ && onEnd_ && !endTold_ && !buf_.empty()) {
    char c = buf_[0];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || (c == '-' && buf_.size() >= 2 && buf_[1] == '-')) {
      endTold_ = true;
      if (!onEnd_()) return stop();
    }
  }
  if (buf_.size() < 2) return false;
  if (buf_[0] == '-' && buf_[1] == '-') {
    state_ = State::done;
    buf_.clear();
    return false;
  }
  size_t i = 0;
  while (i < buf_.size() && (buf_[i] == ' ' || buf_[i] == '\t')) ++i;
  if (i + 1 >= buf_.size()) {
    if (i > maxHeaderBytes) state_ = State::broken;
    return false;
  }
  if (buf_[i] == '\r' && buf_[i + 1] == '\n') {
    buf_.erase(0, i + 2);
    state_ = State::headers;
    headerBytes_ = 0;
    part_ = Part{};
    return true;
  }
  // The boundary text went on: it was content, not a delimiter.
  if (inBody_) {
    if (!onData_(delim_.data(), delim_.size())) return stop();
    state_ = State::body;
  } else {
    state_ = State::preamble;
  }
  return true;
}

// One header line of a part, or the blank line that ends them.
bool MultipartParser::stepHeader() {
  size_t eol = buf_.find("\r\n");
  if (eol == std::string::npos) {
    if (headerBytes_ + buf_.size() > maxHeaderBytes) state_ = State::broken;
    return false;
  }
  headerBytes_ += eol + 2;
  if (headerBytes_ > maxHeaderBytes) {
    state_ = State::broken;
    return false;
  }
  std::string_view line(buf_.data(), eol);
  if (line.empty()) {
    buf_.erase(0, 2);
    if (!onPart_(part_)) return stop();
    state_ = State::body;
    return true;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && lowerASCII(trimLWS(line.substr(0, colon))) == "content-disposition") {
    HeaderParams p = parseHeaderParams(line.substr(colon + 1));
    part_.name = p.type == "form-data" ? p.get("name") : "";
    part_.filename = p.get("filename");
  }
  buf_.erase(0, eol + 2);
  return true;
}
