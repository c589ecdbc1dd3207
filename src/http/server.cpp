#include "http/server.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <microhttpd.h>
#include <mutex>
#include <stop_token>
#include <thread>
#include "base/cancel.h"
#include "base/text.h"
#include "base/thread.h"
#include "http/admission.h"
#include "http/workers.h"
#include "http/body_guard.h"
#include "net/socket.h"
#include "platform/files.h"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

std::string reasonPhrase(int status) {
  const char* p = MHD_get_reason_phrase_for(static_cast<unsigned>(status));
  return p && *p ? p : "Unknown";
}

// One request on its way through the server.
struct Exchange {
  Request req;
  Response res;
  const Route* route = nullptr;
  std::unique_ptr<BodyReader> reader;
  bool started = false;
  bool decided = false;    // the reader has its answer; what follows is dropped
  uint64_t dropped = 0;
  uint64_t received = 0;               // body bytes so far
  std::optional<uint64_t> length;      // the body's length, when the head fixes it
  std::optional<BodyPace> pace;        // set while a body is read at a minimum pace
  bool endSeen = false;                // the client has ended its sending side
  std::atomic<bool> ready{false};  // the answer is in res (a slow handler's too)
  std::atomic<bool> skipCall{false};  // the call right after a resume is still the first one
};

// Whether the request carries a body.
bool hasBody(const Request& req) {
  std::string length = req.header("Content-Length");
  return (!length.empty() && length != "0") || req.hasHeader("Transfer-Encoding");
}

// The library's socket (a descriptor, or a SOCKET on Windows) as ours.
net::SocketHandle socketOf(MHD_socket s) {
  return s == MHD_INVALID_SOCKET ? net::invalidSocket : static_cast<net::SocketHandle>(s);
}

// The library's best wait for many connections: epoll where it has it (Linux),
// else poll (WSAPoll on Windows), else its own choice.
unsigned pollingFlag() {
  if (MHD_is_feature_supported(MHD_FEATURE_EPOLL) == MHD_YES) return MHD_USE_EPOLL;
  if (MHD_is_feature_supported(MHD_FEATURE_POLL) == MHD_YES) return MHD_USE_POLL;
  return MHD_USE_AUTO;
}

}  // namespace

// Everything but the admission's table is set by bind, start and stop on the one
// thread that drives the Server, before the library's threads start or after
// they have ended; the serving threads only read it.
struct Server::Impl {
  net::Socket listener;  // until the library takes it
  int port = 0;
  MHD_Daemon* daemon = nullptr;
  Dispatch dispatch;
  ServerLimits limits;
  std::unique_ptr<WorkerPool> workers;
  std::unique_ptr<Admission> admission;
  std::jthread watch;

  std::mutex logMu;
  bool starting = false;  // guarded by logMu
  std::string startLog;   // guarded by logMu

  static void* onURI(void* cls, const char* uri, MHD_Connection*) {
    auto* x = new Exchange;
    x->req.target = uri ? uri : "";
    return x;
  }

  // Enters each connection as it starts and leaves it as it closes, before
  // the library closes its descriptor.
  static void onConnection(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      *socketContext = self->admission->enter(info ? socketOf(info->connect_fd) : net::invalidSocket);
    } else if (*socketContext) {
      self->admission->leave(static_cast<Admission::Ticket*>(*socketContext));
      *socketContext = nullptr;
    }
  }

  void markRequest(MHD_Connection* c, bool inRequest) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info || !info->socket_context) return;
    auto* t = static_cast<Admission::Ticket*>(info->socket_context);
    inRequest ? admission->requestBegan(t) : admission->requestEnded(t);
  }

  // Closes connections whose request head has not arrived in time.
  void watchHeads(std::stop_token st) {
    while (sleepUntil(st, std::chrono::steady_clock::now() + std::chrono::milliseconds(250))) admission->cutLate();
  }

  // Starts the library's threads on the listener, which it then owns.
  Status startDaemon() {
    {
      std::lock_guard<std::mutex> lock(logMu);
      starting = true;
    }
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | pollingFlag() | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::onAccess, this, MHD_OPTION_EXTERNAL_LOGGER, &Impl::onLog, this,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listener.get()),
        MHD_OPTION_THREAD_POOL_SIZE, limits.threads, MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.idleTimeout.count()),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.memoryPerConnection, MHD_OPTION_URI_LOG_CALLBACK, &Impl::onURI,
        this, MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
        &Impl::onConnection, this, MHD_OPTION_END);
    std::lock_guard<std::mutex> lock(logMu);
    starting = false;
    if (!daemon) return Status::Error("cannot start the server" + (startLog.empty() ? "" : ": " + startLog));
    (void)listener.release();  // the library owns it now
    return Status::OK();
  }

  // Keeps the library's first complaint while it starts; later ones (a
  // client gone, a full server) are the server's daily business.
  static void onLog(void* cls, const char* fmt, va_list ap) {
    auto* self = static_cast<Impl*>(cls);
    std::lock_guard<std::mutex> lock(self->logMu);
    if (!self->starting || !self->startLog.empty()) return;
    char text[256];
    vsnprintf(text, sizeof text, fmt, ap);
    self->startLog = trimSpace(text);
  }

  static void onCompleted(void* cls, MHD_Connection* c, void** reqCls, MHD_RequestTerminationCode code) {
    auto* self = static_cast<Impl*>(cls);
    auto* x = static_cast<Exchange*>(*reqCls);
    if (x && x->reader && code != MHD_REQUEST_TERMINATED_COMPLETED_OK &&
        code != MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN)
      answerBrokenBody(*x);
    delete x;
    *reqCls = nullptr;
    self->markRequest(c, false);
  }

  static MHD_Result onAccess(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                             const char* upload, size_t* uploadSize, void** reqCls) {
    auto* self = static_cast<Impl*>(cls);
    auto* x = static_cast<Exchange*>(*reqCls);
    if (!x) {
      x = new Exchange;
      x->req.target = url ? url : "";
      *reqCls = x;
    }
    if (!x->started) return self->begin(c, x, method);
    if (*uploadSize > 0) {
      size_t n = *uploadSize;
      *uploadSize = 0;
      return self->take(c, x, upload, n) ? MHD_YES : MHD_NO;
    }
    if (x->skipCall.exchange(false)) return MHD_YES;
    if (!x->ready && !x->reader) return MHD_YES;  // a slow handler still runs
    if (x->reader) {
      x->reader->end(x->res);
      x->reader.reset();
    }
    return queue(c, x);
  }

  MHD_Result begin(MHD_Connection* c, Exchange* x, const char* method) {
    x->started = true;
    markRequest(c, true);
    Request& req = x->req;
    req.method = method ? method : "";
    Target split = splitTarget(req.target);
    req.path = std::move(split.path);
    req.query = std::move(split.query);
    MHD_get_connection_values(
        c, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* k, const char* v) {
          static_cast<Fields*>(cls)->emplace_back(k ? k : "", v ? v : "");
          return MHD_YES;
        },
        &req.headers);
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
      req.socket = socketOf(info->connect_fd);

    // An answer given in this first call makes the library close the
    // connection after it: that is what a refused body wants; every other
    // answer waits for the next call, so the connection can be kept.
    if (refuseAmbiguousLength(req, x->res)) return queue(c, x);
    x->route = dispatch(req, x->res);
    if (!x->route) return answerLater(c, x);
    if (x->route->reader) {
      x->reader = x->route->reader(req, x->res);
      if (!x->reader) return queue(c, x);  // refused before any of the body
      startBody(c, *x);
      return MHD_YES;
    }
    if (x->route->slow) {
      MHD_suspend_connection(c);
      workers->post([x, c] {
        x->route->handler(x->req, x->res);
        x->skipCall = true;
        x->ready = true;
        MHD_resume_connection(c);
      });
      return MHD_YES;
    }
    x->route->handler(req, x->res);
    return answerLater(c, x);
  }

  // The answer is known; it goes out on the next call, or at once (closing
  // the connection) when the request has a body that nobody reads.
  static MHD_Result answerLater(MHD_Connection* c, Exchange* x) {
    if (hasBody(x->req)) return queue(c, x);
    x->ready = true;
    return MHD_YES;
  }

  // A body is about to be read: its pace is measured from now on.
  void startBody(MHD_Connection* c, Exchange& x) {
    x.length = announcedLength(x.req);
    if (limits.bodyWindow.count() > 0) x.pace.emplace(Clock::now(), limits.bodyWindow, limits.bodyMinBytes);
    watchInputEnd(c, x, false);
  }

  // A piece of the body; false ends the body as broken off.
  bool take(MHD_Connection* c, Exchange* x, const char* data, size_t n) {
    x->received += n;
    if (!pass(x, data, n)) return false;
    if (x->pace && !x->pace->add(n, Clock::now())) return false;  // too slow
    return !watchInputEnd(c, *x, x->length.has_value());
  }

  // To the reader, or dropped once the answer is decided.
  bool pass(Exchange* x, const char* data, size_t n) {
    if (x->reader && !x->decided) {
      if (!x->reader->data(data, n)) x->decided = true;
      return true;
    }
    x->dropped += n;
    return limits.bodyDrainLimit == 0 || x->dropped <= limits.bodyDrainLimit;
  }

  // Whether the client ended its sending side before the body was whole.
  // When that end came with the last bytes read, the library would not see
  // it before the idle limit. With every byte it holds passed on
  // (`delivered`, a body of fixed length) an end now means a body cut short.
  // Otherwise the rest may still wait in the library's buffer (the head's
  // tail, a chunked body's last chunks): the connection gets a short idle
  // limit instead. A whole request is answered before that limit, and no
  // further request can come on the connection.
  static bool watchInputEnd(MHD_Connection* c, Exchange& x, bool delivered) {
    if (x.length && x.received >= *x.length) return false;
    if (!x.endSeen && !inputEnded(x.req.socket)) return false;
    if (delivered) return true;
    if (!x.endSeen) MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, 1u);
    x.endSeen = true;
    return false;
  }

  // The body broke off before the library could be given an answer: the
  // reader's error answer goes straight to the connection, which the library
  // closes right after. Nothing of an answer has been sent on it yet.
  static void answerBrokenBody(Exchange& x) {
    Response res;
    res.status = 0;
    x.reader->broken(res);
    if (res.status == 0 || x.req.socket == net::invalidSocket) return;
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
    for (const auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
    head += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
    head += res.body;
    (void)net::sendSome(x.req.socket, head.data(), head.size(), true);  // the library's sockets never wait
  }

  static MHD_Response* build(Response& res) {
    if (res.fileBody) {
      int fd = res.fileBody->fd;
      res.fileBody->fd = -1;  // the library closes it now
      return MHD_create_response_from_fd_at_offset64(res.fileBody->length, fd, res.fileBody->offset);
    }
    if (res.source) {
      auto* src = new BodySource(std::move(res.source));
      return MHD_create_response_from_callback(
          res.sourceLength, 64 * 1024,
          [](void* cls, uint64_t pos, char* buf, size_t max) -> ssize_t {
            long long n = (*static_cast<BodySource*>(cls))(pos, buf, max);
            if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
            if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
            return static_cast<ssize_t>(n);
          },
          src, [](void* cls) { delete static_cast<BodySource*>(cls); });
    }
    if (res.sharedBody) {
      auto* hold = new std::shared_ptr<const std::string>(std::move(res.sharedBody));
      return MHD_create_response_from_buffer_with_free_callback_cls(
          (*hold)->size(), const_cast<char*>((*hold)->data()),
          [](void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }, hold);
    }
    auto* body = new std::string(std::move(res.body));
    return MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, body);
  }

  static MHD_Result queue(MHD_Connection* c, Exchange* x) {
    MHD_Response* r = build(x->res);
    if (!r) return MHD_NO;
    for (const auto& [k, v] : x->res.headers) MHD_add_response_header(r, k.c_str(), v.c_str());
    MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(x->res.status), r);
    MHD_destroy_response(r);
    return ok;
  }
};

// --- Request and Response ---

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFoldASCII(k, name)) return v;
  return "";
}

bool Request::hasHeader(std::string_view name) const {
  for (const auto& h : headers)
    if (equalFoldASCII(h.first, name)) return true;
  return false;
}

namespace {

// Calls fn(name, value) for each well-formed "name=value" pair of a query,
// in order; pairs with a bad escape are passed over.
template <typename Fn>
void eachParam(std::string_view query, Fn fn) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::optional<std::string> k = percentDecode(pair.substr(0, eq), true);
    std::optional<std::string> v =
        eq == std::string_view::npos ? std::optional<std::string>("") : percentDecode(pair.substr(eq + 1), true);
    if (!k || !v) continue;
    if (fn(*k, *v)) return;
  }
}

}  // namespace

std::string Request::param(std::string_view name) const {
  std::string out;
  eachParam(query, [&](const std::string& k, const std::string& v) {
    if (k != name) return false;
    out = v;
    return true;
  });
  return out;
}

bool Request::hasParam(std::string_view name) const {
  bool found = false;
  eachParam(query, [&](const std::string& k, const std::string&) { return found = k == name; });
  return found;
}

std::string Request::host() const {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && equalFoldASCII(std::string_view(target).substr(0, scheme.size()), scheme)) {
      std::string rest = target.substr(scheme.size());
      return rest.substr(0, rest.find_first_of("/?#"));
    }
  }
  return header("Host");
}

void Response::set(std::string_view name, std::string value) {
  erase(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::erase(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return equalFoldASCII(h.first, name); });
}

std::string Response::get(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFoldASCII(k, name)) return v;
  return "";
}

void Response::text(std::string content, std::string contentType) {
  body = std::move(content);
  set("Content-Type", std::move(contentType));
}

void Response::file(int fd, uint64_t offset, uint64_t length) {
  auto* fb = new FileBody{fd, offset, length};
  fileBody = std::shared_ptr<FileBody>(fb, [](FileBody* p) {
    OwnedFd(p->fd).reset();  // -1 once the library has taken it
    delete p;
  });
}

void Response::shared(std::shared_ptr<const std::string> text, std::string contentType) {
  sharedBody = std::move(text);
  set("Content-Type", std::move(contentType));
}

void Response::stream(uint64_t length, BodySource src) {
  sourceLength = length;
  source = std::move(src);
}

// --- helpers ---

std::optional<std::string> percentDecode(std::string_view in, bool plusIsSpace) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return std::nullopt;
      int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

Target splitTarget(std::string_view target) {
  size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  size_t q = target.find('?');
  Target out;
  out.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  std::string_view raw = target.substr(0, q);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (raw.size() >= scheme.size() && equalFoldASCII(raw.substr(0, scheme.size()), scheme)) {
      size_t slash = raw.find('/', scheme.size());
      raw = slash == std::string_view::npos ? std::string_view("/") : raw.substr(slash);
      break;
    }
  }
  out.path = percentDecode(raw, false).value_or(std::string(raw));
  return out;
}

// --- Server ---

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() { stop(); }

bool Server::bind(int port) {
  if (port < 0 || port > 65535) return false;
  net::Socket s = net::openStream();
  if (!s) return false;
  // Lets a new run take the port while old connections of an ended one linger;
  // never lets two listeners share it.
  net::setAddressReuse(s.get(), net::AddressReuse::listener);
  if (!net::bindTo(s.get(), IPv4{127, 0, 0, 1}, static_cast<uint16_t>(port)) || !net::listenOn(s.get(), listenBacklog))
    return false;
  const std::optional<uint16_t> bound = net::localPort(s.get());
  if (!bound) return false;
  impl_->listener = std::move(s);
  impl_->port = *bound;
  return true;
}

int Server::port() const { return impl_->port; }

Status Server::start(Dispatch dispatch, const ServerLimits& limits) {
  if (!impl_->listener || impl_->daemon) return Status::Error("the server has no listener or runs already");
  net::ignoreBrokenPipe();  // a client gone while we write is no crash
  Impl& s = *impl_;
  s.dispatch = std::move(dispatch);
  s.limits = limits;
  s.admission = std::make_unique<Admission>(
      Admission::Limits{limits.maxConnections, limits.headTimeout, limits.busyHeadTimeout});
  s.workers = std::make_unique<WorkerPool>();
  Status started = s.workers->start(limits.workers);
  if (started.ok()) started = s.startDaemon();
  if (started.ok()) {
    auto watch = startThread([&s](std::stop_token st) { s.watchHeads(st); });
    if (watch)
      s.watch = std::move(*watch);
    else
      started = watch.status();
  }
  if (!started.ok()) stop();
  return started;
}

void Server::stop() {
  Impl& s = *impl_;
  if (s.workers) s.workers->stop();  // every suspended connection is resumed first
  if (s.daemon) MHD_stop_daemon(s.daemon);
  s.daemon = nullptr;
  s.watch = std::jthread();
  s.workers.reset();
}

}  // namespace http
