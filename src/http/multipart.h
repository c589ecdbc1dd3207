#pragma once
// A streaming reader of multipart/form-data bodies: bytes go in as they
// arrive, parts and their content come out through callbacks, and nothing is
// kept beyond one part's header block and the length of a delimiter.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The boundary of a "multipart/form-data" media type (letter case of the type
// ignored), or empty text when the type is another one or has no boundary.
std::string formBoundary(std::string_view contentType);

class MultipartParser {
 public:
  struct Part {
    std::string name;      // the form name, from Content-Disposition: form-data
    std::string filename;  // as sent, directory parts included
  };
  using PartFn = std::function<bool(const Part&)>;          // false: stop
  using DataFn = std::function<bool(const char*, size_t)>;  // false: stop
  // A part's content has ended: its delimiter is followed by white space, a
  // line end or "--". Called before anything after the delimiter is read.
  using EndFn = std::function<bool()>;  // false: stop

  // The most bytes one part's header block may have.
  static constexpr size_t maxHeaderBytes = 16 * 1024;

  MultipartParser(std::string boundary, PartFn onPart, DataFn onData, EndFn onEnd = nullptr);

  // Takes the next bytes of the body. False once the framing is broken or a
  // callback asked to stop; later calls change nothing.
  bool feed(const char* data, size_t n);

  bool finished() const { return state_ == State::done; }  // the closing delimiter was seen
  bool broken() const { return state_ == State::broken; }

 private:
  enum class State { preamble, delimiter, headers, body, done, broken, stopped };
  bool step();  // one move on buf_; false when more input is needed
  bool stepContent();
  bool stepDelimiter();
  bool stepHeader();
  bool stop();  // a callback said stop: always false
  std::string delim_;  // CR LF "--" boundary
  PartFn onPart_;
  DataFn onData_;
  EndFn onEnd_;
  std::string buf_;
  State state_ = State::preamble;
  bool inBody_ = false;  // the delimiter being looked at ended a part's content
  bool endTold_ = false;  // onEnd_ was called for that delimiter
  size_t headerBytes_ = 0;
  Part part_;
};

// The value of one parameter of a header value such as
// `form-data; name="file"; filename="a.pdf"`, and the part before the first ";".
struct HeaderParams {
  std::string type;                                         // lower case, trimmed
  std::vector<std::pair<std::string, std::string>> params;  // names in lower case
  std::string get(std::string_view key) const;              // the first value, or empty text
};
HeaderParams parseHeaderParams(std::string_view value);
