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

std::optional<uint16_t> Reader::u16(size_t& pos) const {
  if (pos > msg_.size() || msg_.size() - pos < 2) return std::nullopt;
  const auto v = static_cast<uint16_t>(static_cast<uint8_t>(msg_[pos]) << 8 | static_cast<uint8_t>(msg_[pos + 1]));
  pos += 2;
  return v;
}

template <size_t N>
std::optional<std::array<uint16_t, N>> Reader::u16s(size_t& pos) const {
  std::array<uint16_t, N> out{};
  for (uint16_t& v : out) {
    const std::optional<uint16_t> read = u16(pos);
    if (!read) return std::nullopt;
    v = *read;
  }
  return out;
}

std::optional<Header> Reader::header() {
  pos_ = 0;
  const auto f = u16s<6>(pos_);
  if (!f) return std::nullopt;
  return Header{(*f)[0], (*f)[1], (*f)[2], (*f)[3], (*f)[4], (*f)[5]};
}

std::optional<std::string> Reader::name(size_t& pos, size_t end) const {
  std::string out;
  if (end > msg_.size()) end = msg_.size();
  size_t p = pos;
  size_t limit = p;      // a pointer must lead strictly before this offset
  bool jumped = false;
  size_t wire = 0;       // bytes of the name on the wire, as if uncompressed
  for (;;) {
    size_t stop = jumped ? msg_.size() : end;
    if (p >= stop) return std::nullopt;
    uint8_t len = static_cast<uint8_t>(msg_[p]);
    if (len == 0) {
      wire += 1;
      if (wire > maxWireName) return std::nullopt;
      if (!jumped) pos = p + 1;
      break;
    }
    if ((len & 0xC0) == 0xC0) {
      if (stop - p < 2) return std::nullopt;
      size_t target = static_cast<size_t>(len & 0x3F) << 8 | static_cast<uint8_t>(msg_[p + 1]);
      if (target >= limit) return std::nullopt;
      if (!jumped) pos = p + 2;
      jumped = true;
      p = target;
      limit = target;
      continue;
    }
    if (len & 0xC0) return std::nullopt;  // extended label types are not used
    if (stop - p - 1 < len) return std::nullopt;
    wire += 1 + len;
    if (wire > maxWireName) return std::nullopt;
    appendLabel(out, msg_.substr(p + 1, len));
    out += '.';
    p += 1 + len;
  }
  if (out.empty()) out = ".";
  return out;
}

std::optional<Question> Reader::question() {
  std::optional<std::string> n = name(pos_, msg_.size());
  if (!n) return std::nullopt;
  const auto f = u16s<2>(pos_);  // type, class
  if (!f) return std::nullopt;
  return Question{std::move(*n), (*f)[0], (*f)[1]};
}

std::optional<RecordHeader> Reader::record() {
  std::optional<std::string> n = name(pos_, msg_.size());
  if (!n) return std::nullopt;
  const auto f = u16s<5>(pos_);  // type, class, TTL high and low halves, data length
  if (!f) return std::nullopt;
  RecordHeader rr;
  rr.name = std::move(*n);
  rr.type = (*f)[0];
  rr.cls = (*f)[1];
  rr.ttl = static_cast<uint32_t>((*f)[2]) << 16 | (*f)[3];
  rr.rdLength = (*f)[4];
  if (msg_.size() - pos_ < rr.rdLength) return std::nullopt;
  rr.rdOffset = pos_;
  pos_ += rr.rdLength;
  return rr;
}

std::optional<std::array<uint8_t, 4>> Reader::a(const RecordHeader& rr) const {
  if (rr.rdLength != 4 || rr.rdOffset + 4 > msg_.size()) return std::nullopt;
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(msg_[rr.rdOffset + i]);
  return out;
}

std::optional<std::string> Reader::ptr(const RecordHeader& rr) const {
  const size_t end = rr.rdOffset + rr.rdLength;
  size_t p = rr.rdOffset;
  std::optional<std::string> target = name(p, end);
  if (!target || p != end) return std::nullopt;
  return target;
}

std::optional<SRVData> Reader::srv(const RecordHeader& rr) const {
  const size_t end = rr.rdOffset + rr.rdLength;
  size_t p = rr.rdOffset;
  if (rr.rdLength < 7) return std::nullopt;
  const auto f = u16s<3>(p);  // priority, weight, port
  if (!f) return std::nullopt;
  std::optional<std::string> target = name(p, end);
  if (!target || p != end) return std::nullopt;
  return SRVData{(*f)[0], (*f)[1], (*f)[2], std::move(*target)};
}

std::optional<std::vector<std::string>> Reader::txt(const RecordHeader& rr) const {
  const size_t end = rr.rdOffset + rr.rdLength;
  if (end > msg_.size()) return std::nullopt;
  std::vector<std::string> strings;
  size_t p = rr.rdOffset;
  while (p < end) {
    size_t len = static_cast<uint8_t>(msg_[p]);
    if (end - p - 1 < len) return std::nullopt;
    strings.emplace_back(msg_.substr(p + 1, len));
    p += 1 + len;
  }
  return strings;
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

std::optional<std::vector<std::string>> splitName(const std::string& text) {
  std::vector<std::string> labels;
  if (text == ".") return labels;
  if (text.empty() || text.back() != '.') return std::nullopt;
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
        return std::nullopt;
      }
    } else if (c == '.') {
      if (cur.empty() || cur.size() > 63) return std::nullopt;
      labels.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The text ends with an unescaped "." only if nothing is left over.
  if (!cur.empty()) return std::nullopt;
  return labels;
}

std::string wireText(const std::string& text) {
  const std::optional<std::vector<std::string>> labels = splitName(text);
  if (!labels || labels->empty()) return text;
  std::string out;
  for (const auto& l : *labels) out += l + '.';
  return out;
}

Writer::Writer() : buf_(12, 0) {}

bool Writer::question(const std::string& name, uint16_t type, uint16_t cls) {
  if (name.size() > 255) return false;
  const std::optional<std::vector<std::string>> split = splitName(name);
  if (!split) return false;
  const std::vector<std::string>& labels = *split;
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

