#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "devices/store.h"
#include "loopback.h"
#include "base/cancel.h"
#include "sweep/webprobe.h"

TEST(HtmlUnescape, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;b&gt;", "<b>"},
      {"&quot;Stage&quot;", "\"Stage\""},
      {"it&#39;s", "it's"},
      {"a&nbsp;b", "a b"},
      {"&amp;lt;", "&lt;"},  // replaced text is not scanned again
      {"Caf&#233;", "Caf&#233;"},
      {"&AMP; &Lt; &apos; &#x27;", "&AMP; &Lt; &apos; &#x27;"},  // case matters; others stay
      {"&amp", "&amp"},
      {"&&amp;&", "&&&"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlUnescape(c.in), c.out) << c.in;
}

TEST(PageTitle, Table) {
  struct Case {
    std::string page;
    std::string title;
  } cases[] = {
      {"<html><title>\n  Stage &amp; Lights\n\t Left  </title>", "Stage & Lights Left"},
      {"<HEAD><TITLE>Upper</TITLE></HEAD>", "Upper"},
      {"<TiTlE lang=\"en\" id=x>Mixed</tItLe>", "Mixed"},
      {"<title>first</title><title>second</title>", "first"},
      {"<title></title>", ""},
      {"<title>   \r\n </title>", ""},
      {"no title here", ""},
      {"<title>never closed", ""},
      {"<titles>x</titles><title>y</title>", "x</titles><title>y"},  // the pattern as it stands: <title[^>]*>
      {"<title>a&nbsp;&nbsp;b</title>", "a b"},
      {"<title>Caf&#233; &quot;Stage&quot;</title>", "Caf&#233; \"Stage\""},
      {"<title>A\xc2\xa0\xe2\x80\x83" "B</title>", "A B"},   // no-break space and em space are white space
      {"<title>A\xa0" "B</title>", "A\xa0" "B"},             // a lone byte 0xA0 is not
      {"<title>\xff\xfe bin\x01 </title>", "\xff\xfe bin\x01"},
      {std::string("<title>a\0b</title>", 18), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(pageTitle(c.page), c.title) << c.page;
}

TEST(PageTitle, WhitespaceTitleOfSixtyFourKiB) {
  std::string page = "<title>" + std::string(65536, ' ') + "\n\t x \n" + std::string(1000, '\t') + "</title>";
  EXPECT_EQ(pageTitle(page), "x");
  EXPECT_EQ(pageTitle("<title>" + std::string(65536, '\n') + "</title>"), "");
}

TEST(ApplyWebInfo, LinkNameAndServer) {
  Device d;
  d.IP = "192.168.1.20";
  auto announced = std::make_shared<const TxtMap>(TxtMap{{"path", "/"}, {"model", "X"}});
  d.AddService({"_http._tcp", "Desk", 80, announced});
  d.AddService({"tcp/80", "Web (HTTP)", 80, nullptr});
  d.AddService({"tcp/22", "SSH", 22, nullptr});
  d.AddLink("Web page", "http://192.168.1.20/");  // as an mDNS link for the same page

  applyWebInfo(d, "http://192.168.1.20/", std::string(79, 'a'), "lighttpd/1.4", 80, 1);
  EXPECT_EQ(d.Name, std::string(79, 'a'));
  EXPECT_EQ(d.nameRank, 1);
  ASSERT_EQ(d.Links.size(), 1u);
  for (const auto& s : d.Services) {
    if (s.Port == 80) {
      ASSERT_TRUE(s.TXT);
      EXPECT_EQ(*s.TXT, (TxtMap{{"server", "lighttpd/1.4"}}));
    } else {
      EXPECT_FALSE(s.TXT);
    }
  }
  // The announced map was replaced, not changed: holders of the old one still see it.
  EXPECT_EQ(announced->size(), 2u);
  // A Server header beyond a record's TXT bound leaves the facts as they were.
  applyWebInfo(d, "http://192.168.1.20/", "", std::string(Device::maxTxtBytes, 's'), 80, 1);
  for (const auto& s : d.Services) {
    if (s.Port == 80) {
      EXPECT_EQ(*s.TXT, (TxtMap{{"server", "lighttpd/1.4"}}));
    }
  }

  applyWebInfo(d, "http://192.168.1.20:8080/", std::string(80, 'b'), "", 8080, 1);  // 80 bytes: ignored
  EXPECT_EQ(d.Name, std::string(79, 'a'));
  EXPECT_EQ(d.Links.size(), 2u);
  applyWebInfo(d, "http://192.168.1.20:8080/", "", "", 8080, 1);
  EXPECT_EQ(d.Links.size(), 2u);
  applyWebInfo(d, "http://192.168.1.20/", "Later title", "", 80, 1);  // a later title of the same rank wins
  EXPECT_EQ(d.Name, "Later title");
  d.SetName("Friendly", 4);
  applyWebInfo(d, "http://192.168.1.20/", "Web title", "", 80, 1);
  EXPECT_EQ(d.Name, "Friendly");
  // Multi-byte text counts bytes: 40 two-byte letters are 80 bytes.
  Device e;
  std::string eighty;
  for (int i = 0; i < 40; ++i) eighty += "\xc3\xa9";
  applyWebInfo(e, "http://x/", eighty, "", 80, 1);
  EXPECT_EQ(e.Name, "");
}

// Probes of one device's web ports end in any order; the lowest port's title
// names the device whatever the order, and a port without a usable title
// leaves the choice to the others.
TEST(ApplyWebInfo, LowestWebPortTitleOfOneSweepStands) {
  struct Probe {
    int port;
    std::string title;
  };
  const std::string eighty(80, 'x');
  struct Case {
    const char* what;
    std::vector<Probe> probes;  // in the order they end
    std::string name;
  } cases[] = {
      {"higher port ends first", {{8080, "Projector admin"}, {80, "Projector"}}, "Projector"},
      {"lower port ends first", {{80, "Projector"}, {8080, "Projector admin"}}, "Projector"},
      {"lower port without title, first", {{80, ""}, {8080, "Console"}}, "Console"},
      {"lower port without title, last", {{8080, "Console"}, {80, ""}}, "Console"},
      {"lower port's title too long", {{80, eighty}, {8080, "Console"}}, "Console"},
      {"three ports, lowest in the middle", {{443, "Secure"}, {80, "Plain"}, {8080, "Admin"}}, "Plain"},
      {"three ports, lowest without title", {{443, "Secure"}, {80, ""}, {8080, "Admin"}}, "Secure"},
  };
  for (const auto& c : cases) {
    Device d;
    for (const auto& p : c.probes) applyWebInfo(d, "http://192.168.1.20/", p.title, "", p.port, 7);
    EXPECT_EQ(d.Name, c.name) << c.what;
    EXPECT_EQ(d.nameRank, 1) << c.what;
  }

  // A later sweep's title replaces the earlier one, as any rank-1 name does:
  // the port that named the device may have gone away since.
  Device d;
  applyWebInfo(d, "http://192.168.1.20/", "Projector", "", 80, 1);
  applyWebInfo(d, "http://192.168.1.20:8080/", "Projector admin", "", 8080, 2);
  EXPECT_EQ(d.Name, "Projector admin");
  applyWebInfo(d, "http://192.168.1.20/", "Projector", "", 80, 2);
  EXPECT_EQ(d.Name, "Projector");

  // Another source's name of the same rank in between ends the lower port's
  // claim; a higher rank keeps its name.
  d.SetName("Bonjour name", 1);
  applyWebInfo(d, "http://192.168.1.20:8080/", "Projector admin", "", 8080, 2);
  EXPECT_EQ(d.Name, "Projector admin");
  d.SetName("Friendly", 2);
  applyWebInfo(d, "http://192.168.1.20/", "Projector", "", 80, 2);
  EXPECT_EQ(d.Name, "Friendly");
  EXPECT_EQ(d.nameRank, 2);
}

TEST(WebURL, SchemeAndPort) {
  EXPECT_EQ(webURL({192, 168, 1, 20}, 80), "http://192.168.1.20/");
  EXPECT_EQ(webURL({192, 168, 1, 20}, 443), "https://192.168.1.20/");
  EXPECT_EQ(webURL({192, 168, 1, 20}, 8080), "http://192.168.1.20:8080/");
}

TEST(FollowRedirect, Table) {
  struct Case {
    int made;
    const char* to;
    bool follow;
  } cases[] = {
      {1, "https://192.168.1.20/login", true},
      {3, "http://192.168.1.20:8443/x", true},
      {4, "http://192.168.1.20/", false},
      {1, "http://camera.local/", false},
      {1, "http://192.168.1.200/", false},
      {1, "http://192.168.1.20@evil.example/", false},
      {1, "http://evil.example/#@192.168.1.20", false},
      {1, "ftp://192.168.1.20/", true},  // same host; the client itself speaks only http(s)
      {1, "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(followRedirect(c.made, c.to, "192.168.1.20"), c.follow) << c.to;
}

namespace {

// A raw TCP server on 127.0.0.1 whose handler writes whatever it likes.
class RawServer {
 public:
  using Handler = std::function<void(SocketFd fd, const std::string& request, const std::atomic<bool>& stop)>;
  explicit RawServer(Handler h) : handler_(std::move(h)) {
    fd_ = loopbackListener(port);
    thread_ = std::thread([this] { loop(); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : conns_) t.join();
    closeSocket(fd_);
  }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  int requests() const { return requests_; }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }
  int port = 0;

 private:
  void loop() {
    while (!stop_) {
      net::PollEntry p{fd_, net::pollIn, 0};
      if (net::pollSockets({&p, 1}, 20) <= 0) continue;
      const SocketFd c = net::acceptFrom(fd_).release();
      if (c == net::invalidSocket) continue;
      conns_.emplace_back([this, c] {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos && !stop_) {
          net::PollEntry q{c, net::pollIn, 0};
          if (net::pollSockets({&q, 1}, 20) <= 0) continue;
          long n = net::recvSome(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, size_t(n));
        }
        ++requests_;
        {
          std::lock_guard<std::mutex> l(mu_);
          seen_.push_back(req);
        }
        handler_(c, req, stop_);
        closeSocket(c);
      });
    }
  }
  Handler handler_;
  SocketFd fd_ = net::invalidSocket;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

std::string answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string path(const std::string& req) {
  size_t a = req.find(' '), b = req.find(' ', a + 1);
  return a == std::string::npos || b == std::string::npos ? "" : req.substr(a + 1, b - a - 1);
}

using Clock = std::chrono::steady_clock;

}  // namespace

TEST(FetchPage, TitleServerAndGzip) {
  static const unsigned char packed[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xb3, 0xc9, 0x28, 0xc9, 0xcd, 0xb1, 0xb3,
      0xc9, 0x48, 0x4d, 0x4c, 0xb1, 0xb3, 0x29, 0xc9, 0x2c, 0xc9, 0x49, 0xb5, 0x0b, 0x48, 0x4c, 0xce, 0x4e,
      0x4d, 0x51, 0x50, 0x4b, 0xcc, 0x2d, 0xb0, 0x56, 0x08, 0x02, 0x4a, 0x54, 0xda, 0xe8, 0x43, 0x64, 0x6c,
      0xf4, 0x21, 0xea, 0xf4, 0xc1, 0x9a, 0x00, 0x61, 0xfb, 0x81, 0x38, 0x3b, 0x00, 0x00, 0x00};
  RawServer srv([](SocketFd fd, const std::string&, const std::atomic<bool>&) {
    sendAll(fd, answer("401 Unauthorized", "Server: Boa/0.94\r\nServer: second\r\nContent-Encoding: gzip\r\n",
                       std::string(reinterpret_cast<const char*>(packed), sizeof packed)));
  });
  CancelContext ctx;
  std::optional<WebPage> fetched = fetchPage(ctx, srv.url(), "127.0.0.1");
  ASSERT_TRUE(fetched);
  const WebPage& p = *fetched;
  EXPECT_EQ(p.title, "Packed & Ready");
  EXPECT_EQ(p.server, "Boa/0.94");
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("GET / HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(seen[0].find("gzip"), std::string::npos);  // asked for compression
}

TEST(FetchPage, RedirectDecisions) {
  // /1 -> /2 -> /3 -> /4 -> /5 on the same address: the fourth redirect answer is final.
  RawServer chain([](SocketFd fd, const std::string& req, const std::atomic<bool>&) {
    std::string p = path(req);
    int n = p.size() == 2 ? p[1] - '0' : 0;
    sendAll(fd, answer("302 Found", "Location: /" + std::to_string(n + 1) + "\r\n",
                       "<title>hop " + std::to_string(n) + "</title>"));
  });
  CancelContext ctx;
  std::optional<WebPage> p = fetchPage(ctx, chain.url("/1"), "127.0.0.1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "hop 4");
  EXPECT_EQ(chain.requests(), 4);

  // Another port on the same address is followed; a host name is not, even one that is this address.
  RawServer target([](SocketFd fd, const std::string&, const std::atomic<bool>&) {
    sendAll(fd, answer("200 OK", "", "<title>Landed</title>"));
  });
  std::string targetPort = std::to_string(target.port);
  RawServer hop([&](SocketFd fd, const std::string& req, const std::atomic<bool>&) {
    std::string to = path(req) == "/name" ? "http://localhost:" + targetPort + "/" : "https://127.0.0.1:" + targetPort + "/";
    if (path(req) == "/port") to = "http://127.0.0.1:" + targetPort + "/";
    sendAll(fd, answer("301 Moved", "Location: " + to + "\r\n", "<title>Moved</title>"));
  });
  p = fetchPage(ctx, hop.url("/port"), "127.0.0.1");
  EXPECT_EQ(p.value_or(WebPage{}).title, "Landed");
  p = fetchPage(ctx, hop.url("/name"), "127.0.0.1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Moved");
  EXPECT_EQ(target.requests(), 1);
}

TEST(FetchPage, HostileServersEndWithinTheTimeLimit) {
  struct Case {
    const char* name;
    RawServer::Handler handler;
    bool https;
    bool ok;
    const char* title;
  };
  Case cases[] = {
      {"endless body, title after 64 KiB",
       [](SocketFd fd, const std::string&, const std::atomic<bool>& stop) {
         sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n");
         std::string chunk(65536, 'a');
         for (int i = 0; i < 16384 && !stop; ++i)
           if (!sendAll(fd, i == 1 ? "<title>late</title>" + chunk : chunk)) break;
       },
       false, true, ""},
      {"slow drip", [](SocketFd fd, const std::string&, const std::atomic<bool>& stop) {
         sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<title>");
         for (int i = 0; i < 100 && !stop; ++i) {
           std::this_thread::sleep_for(std::chrono::milliseconds(250));
           if (!sendAll(fd, "x")) break;
         }
       },
       false, false, ""},
      {"invalid gzip keeps the head", [](SocketFd fd, const std::string&, const std::atomic<bool>&) {
         sendAll(fd, answer("200 OK", "Server: broken\r\nContent-Encoding: gzip\r\n", "<title>not gzip</title>"));
       },
       false, true, ""},
      {"body cut short keeps what came", [](SocketFd fd, const std::string&, const std::atomic<bool>&) {
         sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<title>Half</title>");
       },
       false, true, "Half"},
      {"TLS handshake never finishes", [](int, const std::string&, const std::atomic<bool>& stop) {
         while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
       },
       true, false, ""},
      {"binary garbage", [](SocketFd fd, const std::string&, const std::atomic<bool>&) {
         std::string junk;
         for (int i = 0; i < 4096; ++i) junk += char((i * 7919) & 0xff);
         sendAll(fd, junk);
       },
       false, false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer srv(c.handler);
    std::string url = (c.https ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(srv.port) + "/";
    CancelContext ctx;
    auto start = Clock::now();
    std::optional<WebPage> p = fetchPage(ctx, url, "127.0.0.1");
    auto took = Clock::now() - start;
    EXPECT_EQ(p.has_value(), c.ok);
    EXPECT_EQ(p.value_or(WebPage{}).title, c.title);
    EXPECT_LT(took, std::chrono::milliseconds(4500));  // the 3 s limit, with room for a slow machine
  }
}

TEST(FetchPage, CancelEndsTheRequestAtOnce) {
  RawServer srv([](int, const std::string&, const std::atomic<bool>& stop) {
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  CancelContext ctx;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.cancel();
  });
  auto start = Clock::now();
  std::optional<WebPage> p = fetchPage(ctx, srv.url(), "127.0.0.1");
  stopper.join();
  EXPECT_FALSE(p);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
}
