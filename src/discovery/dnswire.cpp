#include "discovery/dnswire.h"

#include <locale.h>
#include <wctype.h>
#include "base/text.h"

namespace dns {

namespace {

constexpr size_t maxWireName = 255;

bool decimal3(std::string_view s, size_t i, int& v) {
  if (i + 3 > s.size()) return false;
  v = 0;
  for (size_t k = i; k < i + 3; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  return v <= 255;
}

}  // namespace

bool Reader::u16(size_t& pos, uint16_t& v) const {
  if (pos > msg_.size() || msg_.size() - pos < 2) return false;
  v = static_cast<uint16_t>(static_cast<uint8_t>(msg_[pos]) << 8 | static_cast<uint8_t>(msg_[pos + 1]));
  pos += 2;
  return true;
}

bool Reader::header(Header& h) {
  pos_ = 0;
  uint16_t* f[6] = {&h.id, &h.flags, &h.qdcount, &h.ancount, &h.nscount, &h.arcount};
  for (auto* p : f)
    if (!u16(pos_, *p)) return false;
  return true;
}

bool Reader::name(size_t& pos, size_t end, std::string& out) const {
  out.clear();
  if (end > msg_.size()) end = msg_.size();
  size_t p = pos;
  size_t limit = p;      // a pointer must lead strictly before this offset
  bool jumped = false;
  size_t wire = 0;       // bytes of the name on the wire, as if uncompressed
  for (;;) {
    size_t stop = jumped ? msg_.size() : end;
    if (p >= stop) return false;
    uint8_t len = static_cast<uint8_t>(msg_[p]);
    if (len == 0) {
      wire += 1;
      if (wire > maxWireName) return false;
      if (!jumped) pos = p + 1;
      break;
    }
    if ((len & 0xC0) == 0xC0) {
      if (stop - p < 2) return false;
      size_t target = static_cast<size_t>(len & 0x3F) << 8 | static_cast<uint8_t>(msg_[p + 1]);
      if (target >= limit) return false;
      if (!jumped) pos = p + 2;
      jumped = true;
      p = target;
      limit = target;
      continue;
    }
    if (len & 0xC0) return false;  // extended label types are not used
    if (stop - p - 1 < len) return false;
    wire += 1 + len;
    if (wire > maxWireName) return false;
    appendLabel(out, msg_.substr(p + 1, len));
    out += '.';
    p += 1 + len;
  }
  if (out.empty()) out = ".";
  return true;
}

bool Reader::question(std::string& n, uint16_t& type, uint16_t& cls) {
  return name(pos_, msg_.size(), n) && u16(pos_, type) && u16(pos_, cls);
}

bool Reader::record(RecordHeader& rr) {
  uint16_t ttlHi = 0, ttlLo = 0;
  if (!name(pos_, msg_.size(), rr.name) || !u16(pos_, rr.type) || !u16(pos_, rr.cls) || !u16(pos_, ttlHi) ||
      !u16(pos_, ttlLo) || !u16(pos_, rr.rdLength))
    return false;
  rr.ttl = static_cast<uint32_t>(ttlHi) << 16 | ttlLo;
  if (msg_.size() - pos_ < rr.rdLength) return false;
  rr.rdOffset = pos_;
  pos_ += rr.rdLength;
  return true;
}

bool Reader::a(const RecordHeader& rr, uint8_t out[4]) const {
  if (rr.rdLength != 4 || rr.rdOffset + 4 > msg_.size()) return false;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(msg_[rr.rdOffset + i]);
  return true;
}

bool Reader::ptr(const RecordHeader& rr, std::string& target) const {
  size_t end = rr.rdOffset + rr.rdLength;
  size_t p = rr.rdOffset;
  return name(p, end, target) && p == end;
}

bool Reader::srv(const RecordHeader& rr, SRVData& out) const {
  size_t end = rr.rdOffset + rr.rdLength;
  size_t p = rr.rdOffset;
  if (rr.rdLength < 7) return false;
  if (!u16(p, out.priority) || !u16(p, out.weight) || !u16(p, out.port)) return false;
  return name(p, end, out.target) && p == end;
}

bool Reader::txt(const RecordHeader& rr, std::vector<std::string>& strings) const {
  strings.clear();
  size_t end = rr.rdOffset + rr.rdLength;
  if (end > msg_.size()) return false;
  size_t p = rr.rdOffset;
  while (p < end) {
    size_t len = static_cast<uint8_t>(msg_[p]);
    if (end - p - 1 < len) return false;
    strings.emplace_back(msg_.substr(p + 1, len));
    p += 1 + len;
  }
  return true;
}

void appendLabel(std::string& out, std::string_view label) {
  for (char c : label) {
    switch (c) {
      case '.': out += "\\."; break;
      case ' ': out += "\\032"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
}

bool splitName(const std::string& text, std::vector<std::string>& labels) {
  labels.clear();
  if (text == ".") return true;
  if (text.empty() || text.back() != '.') return false;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      int v = 0;
      if (decimal3(text, i + 1, v)) {
        cur += static_cast<char>(v);
        i += 3;
      } else if (i + 1 < text.size()) {
        cur += text[++i];
      } else {
        return false;
      }
    } else if (c == '.') {
      if (cur.empty() || cur.size() > 63) return false;
      labels.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The text ends with an unescaped "." only if nothing is left over.
  return cur.empty();
}

std::string wireText(const std::string& text) {
  std::vector<std::string> labels;
  if (!splitName(text, labels) || labels.empty()) return text;
  std::string out;
  for (const auto& l : labels) out += l + '.';
  return out;
}

Writer::Writer() : buf_(12, 0) {}

bool Writer::question(const std::string& name, uint16_t type, uint16_t cls) {
  if (name.size() > 255) return false;
  std::vector<std::string> labels;
  if (!splitName(name, labels)) return false;
  size_t wire = 1;
  for (const auto& l : labels) wire += 1 + l.size();
  if (wire > maxWireName) return false;

  std::vector<std::string> keys(labels.size());
  for (size_t i = labels.size(); i-- > 0;)
    keys[i] = std::string(1, static_cast<char>(labels[i].size())) + labels[i] + (i + 1 < labels.size() ? keys[i + 1] : "");
  bool pointer = false;
  for (size_t i = 0; i < labels.size(); ++i) {
    auto it = suffixes_.find(keys[i]);
    if (it != suffixes_.end()) {
      buf_.push_back(static_cast<uint8_t>(0xC0 | it->second >> 8));
      buf_.push_back(static_cast<uint8_t>(it->second & 0xFF));
      pointer = true;
      break;
    }
    if (buf_.size() < 0x3FFF) suffixes_.emplace(keys[i], static_cast<uint16_t>(buf_.size()));
    buf_.push_back(static_cast<uint8_t>(labels[i].size()));
    buf_.insert(buf_.end(), labels[i].begin(), labels[i].end());
  }
  if (!pointer) buf_.push_back(0);
  buf_.push_back(static_cast<uint8_t>(type >> 8));
  buf_.push_back(static_cast<uint8_t>(type & 0xFF));
  buf_.push_back(static_cast<uint8_t>(cls >> 8));
  buf_.push_back(static_cast<uint8_t>(cls & 0xFF));
  ++qd_;
  return true;
}

std::vector<uint8_t> Writer::bytes() const {
  std::vector<uint8_t> out = buf_;
  out[4] = static_cast<uint8_t>(qd_ >> 8);
  out[5] = static_cast<uint8_t>(qd_ & 0xFF);
  return out;
}

}  // namespace dns

