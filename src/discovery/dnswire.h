#pragma once
// DNS messages in the RFC 1035 wire format, as multicast DNS uses them.
//
// Names are handled in absolute text form: labels joined by "." and ending
// with "." ("_http._tcp.local."). Inside a label, ".", " ", "(", ")" and "\"
// are written as "\.", "\032", "\(", "\)" and "\\"; every other byte is kept
// as it is. The writer reads that form back (also "\DDD" decimal escapes).
//
// The reader takes untrusted datagrams: every length is checked against the
// datagram, compression pointers must point strictly backwards (so they cannot
// loop) and a name may not exceed 255 bytes on the wire. Any violation makes
// the call fail (it gives nothing); nothing is read past the end of the datagram.
//
// Thread rule: a Reader or Writer belongs to one thread at a time; the free
// functions keep no state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dns {

enum : uint16_t { typeA = 1, typePTR = 12, typeTXT = 16, typeAAAA = 28, typeSRV = 33 };

struct Header {
  uint16_t id = 0, flags = 0, qdcount = 0, ancount = 0, nscount = 0, arcount = 0;
};

// One resource record's header; its data lies at [rdOffset, rdOffset + rdLength).
struct RecordHeader {
  std::string name;
  uint16_t type = 0;
  uint16_t cls = 0;
  uint32_t ttl = 0;
  size_t rdOffset = 0;
  uint16_t rdLength = 0;
};

struct Question {
  std::string name;
  uint16_t type = 0;
  uint16_t cls = 0;
};

struct SRVData {
  uint16_t priority = 0, weight = 0, port = 0;
  std::string target;
};

// Reads one message front to back: header(), then each question(), then each
// record(). Each read moves on past what it read, also when it fails partway.
class Reader {
 public:
  explicit Reader(std::string_view message) : msg_(message) {}

  // The header; reading starts again after it.
  std::optional<Header> header();
  std::optional<Question> question();
  std::optional<RecordHeader> record();

  // Record data, read from a header returned by record().
  std::optional<std::array<uint8_t, 4>> a(const RecordHeader& rr) const;
  std::optional<std::string> ptr(const RecordHeader& rr) const;
  std::optional<SRVData> srv(const RecordHeader& rr) const;
  std::optional<std::vector<std::string>> txt(const RecordHeader& rr) const;

  // Reads the name at `pos` (compression allowed); `pos` moves past the
  // name's bytes at that place, which must not run past `end`.
  std::optional<std::string> name(size_t& pos, size_t end) const;

 private:
  std::optional<uint16_t> u16(size_t& pos) const;
  template <size_t N>
  std::optional<std::array<uint16_t, N>> u16s(size_t& pos) const;  // N in a row
  std::string_view msg_;
  size_t pos_ = 0;  // where the next question or record starts
};

// Builds a query message. Names are compressed against the names written
// earlier in the same message (exact label match).
class Writer {
 public:
  Writer();
  // Adds a question; false (and nothing written) when the name is longer than
  // 255 characters or cannot be encoded.
  bool question(const std::string& name, uint16_t type, uint16_t cls);
  // The message with its question count filled in.
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint8_t> buf_;
  std::map<std::string, uint16_t> suffixes_;  // text form of a name suffix -> offset
  int qd_ = 0;
};

// Splits a text-form name into its raw labels; nothing when it cannot be
// encoded (no final ".", an empty label, a label over 63 bytes, a bad escape).
// The root name "." gives no labels.
std::optional<std::vector<std::string>> splitName(const std::string& text);
// Appends one raw label in text form (escaped as described above).
void appendLabel(std::string& out, std::string_view label);
// A text-form name as it stands on the wire: its raw labels joined by "." and
// ended with "." (the root stays "."). A text that cannot be split comes back
// unchanged.
std::string wireText(const std::string& text);

}  // namespace dns

