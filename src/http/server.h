#pragma once
// The loopback HTTP/1.1 service, over libmicrohttpd.
//
// A few threads serve every connection through epoll. Handlers run on those
// threads and must be quick; a route marked slow runs on a worker of the
// server's own pool while its connection waits, suspended, so that a device
// check or an update check delays only its own request. A route with a body
// handler gets the request body streamed to it as it arrives; other bodies
// are not read (the connection closes after the answer).
//
// Bounds: at most maxConnections connections; a request head must arrive
// whole within headTimeout of the connection's start or of the previous
// answer (busyHeadTimeout while more than half of maxConnections are open),
// and fit in the connection's memory (memoryPerConnection), else the
// connection is closed; a connection idle for idleTimeout is closed. When the
// server is nearly full, a new connection makes room by closing the oldest
// one that has not sent a request head (see http/admission.h). A body that is
// read must keep a minimum pace (bodyWindow, bodyMinBytes). A request whose
// Content-Length headers disagree is refused with 400 and its connection
// closed. The listener never shares its port with another socket.
//
// Paths and queries are taken from the request target as sent: the path is
// percent-decoded for routing, a query parameter's value is everything after
// its first "=", percent-decoded with "+" as a space.
//
// Thread rule: a Server is started and stopped by one thread; handlers run
// on the server's threads, many at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "net/socket.h"

namespace http {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent ("GET", "HEAD", "POST", ...)
  std::string target;  // the request target as sent
  std::string path;    // the target's path, percent-decoded (absolute form: the path after the host)
  std::string query;   // the raw text after the target's first "?"
  Fields headers;      // in the order received
  net::SocketHandle socket = net::invalidSocket;  // the connection, for watching whether the client is still there

  // The first value of a header (name without letter case); empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The first value of a query parameter, decoded; empty when absent.
  std::string param(std::string_view name) const;
  bool hasParam(std::string_view name) const;
  // The host of an absolute request target, else the Host header.
  std::string host() const;
};

// Reads bytes of the answer body: fills at most `max` bytes at `pos` and
// returns how many, 0 at the end, -1 on failure.
using BodySource = std::function<long long(uint64_t pos, char* buf, size_t max)>;

struct Response {
  int status = 200;
  Fields headers;
  std::string body;

  // Sets a header, replacing every earlier value of that name.
  void set(std::string_view name, std::string value);
  void erase(std::string_view name);
  std::string get(std::string_view name) const;
  // Body and Content-Type in one step.
  void text(std::string content, std::string contentType);
  // The body is `length` bytes of an open file from `offset`; the response owns fd.
  void file(int fd, uint64_t offset, uint64_t length);
  // The body is `length` bytes read from `source` as the client takes them.
  void stream(uint64_t length, BodySource source);
  // The body is text shared with others (a cached answer): sent without a copy.
  void shared(std::shared_ptr<const std::string> text, std::string contentType);

  struct FileBody {
    int fd = -1;
    uint64_t offset = 0, length = 0;
  };
  std::shared_ptr<FileBody> fileBody;  // closes its descriptor when the last holder goes
  BodySource source;
  uint64_t sourceLength = 0;
  std::shared_ptr<const std::string> sharedBody;
};

// Takes a request body piece by piece. `data` is called with each piece as
// it arrives, then `end` once the body is complete to fill the answer. When
// the body breaks off instead (the client stalls past the idle limit, falls
// below the minimum pace, ends its sending side before the body is whole, or
// sends past the drain limit), `broken` may fill an error answer, which is
// written to the connection as it closes. The reader's destructor cleans up
// in every case.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // False: the answer is decided; the rest of the body is read and dropped.
  virtual bool data(const char* bytes, size_t n) = 0;
  virtual void end(Response& res) = 0;
  // Leaving res.status at 0 sends nothing.
  virtual void broken(Response& res) { (void)res; }
};

using Handler = std::function<void(const Request&, Response&)>;
// Makes the reader of one request's body, or answers in `res` at once and
// returns null (nothing of the body is then read).
using ReaderFactory = std::function<std::unique_ptr<BodyReader>(const Request&, Response&)>;

struct Route {
  std::string method;
  std::string path;       // exact, or ending in "/{}" for one more non-empty segment
  bool guarded = false;   // needs the Host check and the run's token
  Handler handler;        // without body reader: the whole answer
  bool slow = false;      // run on a worker while the connection waits
  ReaderFactory reader;   // set for routes that stream their body
};

struct ServerLimits {
  unsigned maxConnections = 4096;
  unsigned threads = 4;
  unsigned workers = 16;                       // slow handlers at once; more wait their turn
  std::chrono::seconds headTimeout{10};
  std::chrono::seconds busyHeadTimeout{3};     // while more than half of maxConnections are open
  std::chrono::seconds idleTimeout{10};
  size_t memoryPerConnection = 64 * 1024;      // request head and read buffer
  uint64_t bodyDrainLimit = 0;                 // bytes read and dropped after an early answer; 0: no bound
  // A body must bring at least bodyMinBytes in every bodyWindow after its
  // first, else it breaks off as too slow; a window of 0 sets no pace.
  std::chrono::milliseconds bodyWindow{10000};
  uint64_t bodyMinBytes = 1024;
};

// Picks the route of a request, or answers it in `res` and returns null
// (no such path, another method, refused by the guard).
using Dispatch = std::function<const Route*(const Request&, Response&)>;

class Server {
 public:
  Server();
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Connections the listener queues before the server takes them.
  static constexpr int listenBacklog = 512;

  // Opens the listener on 127.0.0.1:port (0: a free port), queueing up to
  // listenBacklog connections until start; false when it cannot.
  bool bind(int port);
  int port() const;

  // Starts serving with the given dispatch. Fails, saying why, when the
  // server's threads cannot all be started; nothing is left running then.
  Status start(Dispatch dispatch, const ServerLimits& limits = {});
  // Ends serving: closes the listener and every connection, joins the threads.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Percent-decodes text; '+' becomes a space when `plusIsSpace`. Nothing
// when an escape is bad.
std::optional<std::string> percentDecode(std::string_view in, bool plusIsSpace);

// A request target's decoded path and raw query.
struct Target {
  std::string path;   // absolute form: the path after the host; an empty path is "/"
  std::string query;  // the raw text after the first "?"
};
Target splitTarget(std::string_view target);

}  // namespace http
