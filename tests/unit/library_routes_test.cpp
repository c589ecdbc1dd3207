// The library endpoints on a real httplib server on 127.0.0.1, driven by raw
// HTTP so that every header and every broken body is under the test's control.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/app.h"
#include "http/library_routes.h"
#include "http/routes.h"
#include "http_client.h"
#include "loopback.h"
#include "net/json.h"
#include "platform/files.h"
#include "manuals/library.h"
#include "tempfolder.h"

namespace fs = std::filesystem;

namespace {

const std::string token = "0123456789abcdef0123456789abcdef";

using testhttp::readReply;
using testhttp::Reply;

std::string boundary = "----vantiroTestBoundary7MA4YWxkTrZu0gW";

struct Field {
  std::string name, value, filename;
  bool file = false;
};

std::string formBody(const std::vector<Field>& fields, bool close = true) {
  std::string b;
  for (const auto& f : fields) {
    b += "--" + boundary + "\r\n";
    b += "Content-Disposition: form-data; name=\"" + f.name + "\"";
    if (f.file) b += "; filename=\"" + f.filename + "\"";
    b += "\r\n";
    if (f.file) b += "Content-Type: application/octet-stream\r\n";
    b += "\r\n" + f.value + "\r\n";
  }
  if (close) b += "--" + boundary + "--\r\n";
  return b;
}

Field text(const std::string& n, const std::string& v) { return {n, v, "", false}; }
Field file(const std::string& fn, const std::string& v, const std::string& n = "file") { return {n, v, fn, true}; }

// Stores a file through the library's upload steps, as the upload endpoint
// does: the entry and the failure's text ("" for none).
std::pair<Manual, std::string> storeFile(Library& lib, const std::string& name, const std::string& bytes, Manual m) {
  Result<std::unique_ptr<Upload>> begun = lib.beginUpload(name, std::move(m));
  if (!begun.ok()) return {Manual{}, begun.status().message()};
  (*begun)->write(bytes.data(), bytes.size());
  Result<Manual> done = (*begun)->finish();
  if (!done.ok()) return {Manual{}, done.status().message()};
  return {*done, ""};
}

class LibraryHTTP : public ::testing::Test {
 protected:
  void SetUp() override {
    data = folder_.path;
    app = std::make_unique<App>();
    app->token = token;
    app->lib = openLibraryAt(data);
    server = std::make_unique<http::Server>();
    ASSERT_TRUE(server->bind(0));
    port = server->port();
    http::ServerLimits limits;
    // Both far above what a starved machine (two cores, a sanitizer build,
    // a build beside it) needs between two reads and for a request head;
    // the test of a stalled body sets its own, short idle limit.
    limits.idleTimeout = idleLimit();
    limits.headTimeout = std::chrono::seconds(60);
    limits.bodyDrainLimit = 16 << 20;
    ASSERT_TRUE(serveRoutes(*app, *server, limits));
  }
  virtual std::chrono::seconds idleLimit() const { return std::chrono::seconds(60); }

  void TearDown() override {
    server->stop();
  }

  std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

  Reply request(const std::string& method, const std::string& target, const std::string& extraHeaders = "",
                const std::string& body = "", bool withToken = true) {
    std::string req = method + " " + target + " HTTP/1.1\r\n" + hostHeader() + "Connection: close\r\n";
    if (withToken) req += "X-Token: " + token + "\r\n";
    req += extraHeaders;
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    return testhttp::exchange(port, req, {.idle = std::chrono::seconds(60), .headRequest = method == "HEAD"}).reply;
  }

  Reply upload(const std::string& body) {
    return request("POST", "/api/manuals", "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", body);
  }

  Json library() {
    Reply r = request("GET", "/api/library");
    EXPECT_EQ(r.status, 200);
    return Json::parse(r.body);
  }

  std::vector<std::string> folderFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fsPath(data + "/manuals"))) {
      const std::u8string name = e.path().filename().u8string();
      out.emplace_back(name.begin(), name.end());
    }
    return out;
  }

  std::string manualPath(const std::string& id) { return "/manual/" + id + "?t=" + token; }

  TempFolder folder_;  // removed at the end, after the server stopped
  std::string data;
  std::unique_ptr<App> app;
  std::unique_ptr<http::Server> server;
  int port = 0;
};

}  // namespace

TEST_F(LibraryHTTP, EmptyLibraryAndGuard) {
  Reply r = request("GET", "/api/library");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  const std::string folder = joinPath(data, "manuals");
  std::string expect = "{\"folder\":";
  appendJSONString(expect, folder);
  EXPECT_EQ(r.body, expect + ",\"library\":{\"manuals\":null,\"notes\":{}}}\n");

  struct Case {
    std::string method, path;
  } guarded[] = {{"GET", "/api/library"},         {"POST", "/api/manuals"},     {"POST", "/api/manuals/delete?id=x"},
                 {"POST", "/api/notes"},          {"POST", "/api/open-folder"}};
  for (const auto& c : guarded) {
    Reply nt = request(c.method, c.path, "", "", false);
    EXPECT_EQ(nt.status, 403) << c.path;
    EXPECT_EQ(nt.body, "forbidden\n") << c.path;
    Reply wrong = request(c.method, c.path, "X-Token: " + token.substr(1) + "x\r\n", "", false);
    EXPECT_EQ(wrong.status, 403) << c.path;
  }
}

TEST_F(LibraryHTTP, UploadListServeDelete) {
  Reply up = upload(formBody({text("scope", "model"), text("maker", " Acme "), text("model", "X1"),
                              text("label", "Cam (10.0.0.5)"), text("device", "10.0.0.5"), text("ignored", "x"),
                              file("Guide.PDF", "%PDF-1.4 test")}));
  ASSERT_EQ(up.status, 200) << up.body;
  Json m = Json::parse(up.body);
  const std::string id = m["id"];
  EXPECT_EQ(m["title"], "Guide");
  EXPECT_EQ(m["maker"], "Acme");
  EXPECT_EQ(m["file"], id + ".pdf");
  EXPECT_EQ(m["orig"], "Guide.PDF");
  EXPECT_EQ(m["size"], 13);
  // Field order of the record.
  std::vector<std::string> keys;
  for (auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "scope", "maker", "model", "device", "label", "file", "orig",
                                            "size", "added"}));

  Json lib = library();
  ASSERT_EQ(lib["library"]["manuals"].size(), 1u);
  EXPECT_EQ(lib["library"]["manuals"][0]["id"], id);

  Reply got = request("GET", manualPath(id), "", "", false);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "%PDF-1.4 test");
  EXPECT_EQ(got.header("content-type"), "application/pdf");
  EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(got.header("content-disposition"), "inline; filename=\"Guide.PDF\"");
  EXPECT_FALSE(got.header("last-modified").empty());

  Reply del = request("POST", "/api/manuals/delete?id=" + id);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, "{\"ok\":true}\n");
  EXPECT_TRUE(folderFiles().empty());
  Reply again = request("POST", "/api/manuals/delete?id=" + id);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "not found\n");
  EXPECT_EQ(request("POST", "/api/manuals/delete").body, "not found\n");
  EXPECT_EQ(request("GET", manualPath(id), "", "", false).status, 404);
}

TEST_F(LibraryHTTP, FormEdgeCases) {
  // The file before the scope: fields after the file are never read.
  Reply early = upload(formBody({file("a.pdf", "x"), text("scope", "model"), text("maker", "Acme")}));
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body, "choose whether this is for the model or this one device\n");

  // A "file" part without a file name, and a url: a link.
  Reply link = upload(formBody({text("scope", "device"), text("device", "aa:bb"), file("", "ignored"),
                                text("url", " HTTPS://Docs.Example.com/a b ")}));
  ASSERT_EQ(link.status, 200) << link.body;
  Json l = Json::parse(link.body);
  EXPECT_EQ(l["url"], "https://Docs.Example.com/a%20b");
  EXPECT_EQ(l["title"], "Docs.Example.com");
  EXPECT_FALSE(l.contains("file"));

  // Two file parts: only the first is stored.
  Reply two = upload(formBody({text("scope", "model"), text("maker", "Acme"), file("one.txt", "first"),
                               file("two.txt", "second")}));
  ASSERT_EQ(two.status, 200) << two.body;
  EXPECT_EQ(Json::parse(two.body)["orig"], "one.txt");

  // A text field of 5,000 bytes is cut to 4,096, then trimmed; a name twice keeps the last.
  std::string longTitle = "  " + std::string(4094, 't') + std::string(2904, 'u');
  Reply cut = upload(formBody({text("scope", "x"), text("scope", "model"), text("maker", "Acme"),
                               text("title", longTitle), file("c.txt", "c")}));
  ASSERT_EQ(cut.status, 200) << cut.body;
  EXPECT_EQ(Json::parse(cut.body)["title"], std::string(4094, 't'));

  // Case of the form names matters.
  Reply upper = upload(formBody({text("Scope", "model"), text("maker", "Acme"), file("d.txt", "d")}));
  EXPECT_EQ(upper.body, "choose whether this is for the model or this one device\n");

  // A directory in the uploaded name is dropped; quotes are removed when served.
  Reply named = upload(formBody({text("scope", "model"), text("maker", "Acme"),
                                 file("../../x/report 'v2'.docx", "docx bytes")}));
  ASSERT_EQ(named.status, 200) << named.body;
  Json n = Json::parse(named.body);
  EXPECT_EQ(n["orig"], "report 'v2'.docx");
  Reply served = request("GET", manualPath(n["id"]), "", "", false);
  EXPECT_EQ(served.header("content-type"), "application/octet-stream");
  EXPECT_EQ(served.header("content-disposition"), "attachment; filename=\"report 'v2'.docx\"");

  // The file part ends at its delimiter: what comes after it is never read,
  // neither a part whose header block cannot be parsed nor a body that stops there.
  std::string fileFirst = formBody({text("scope", "model"), text("maker", "Acme"), file("e.txt", "e")}, false);
  for (const std::string& after : {"--" + boundary + "\r\nX: " + std::string(20000, 'h') + "\r\n\r\nv\r\n",
                                   "--" + boundary + "\r\n", "--" + boundary + "\n"}) {
    Reply r = upload(fileFirst + after);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json::parse(r.body)["size"], 1);
  }

  EXPECT_EQ(library()["library"]["manuals"].size(), 7u);
  EXPECT_EQ(folderFiles().size(), 6u);
}

TEST_F(LibraryHTTP, QuotesInStoredNameAndInlineTypes) {
  struct Case {
    std::string name, type, disposition;
  } cases[] = {
      {"say \"hi\".txt", "text/plain; charset=utf-8", "inline; filename=\"say hi.txt\""},
      {"p.PNG", "image/png", "inline; filename=\"p.PNG\""},
      {"p.jpg", "image/jpeg", "inline; filename=\"p.jpg\""},
      {"p.jpeg", "image/jpeg", "inline; filename=\"p.jpeg\""},
      {"p.gif", "image/gif", "inline; filename=\"p.gif\""},
      {"p.webp", "image/webp", "inline; filename=\"p.webp\""},
      {"page.html", "application/octet-stream", "attachment; filename=\"page.html\""},
      {"img.svg", "application/octet-stream", "attachment; filename=\"img.svg\""},
      {"noext", "application/octet-stream", "attachment; filename=\"noext\""},
  };
  for (const auto& c : cases) {
    // Stored through the store directly: multipart names cannot carry every character.
    Manual m;
    m.Scope = "model";
    m.Maker = "Acme";
    auto [got, err] = storeFile(*app->lib, c.name, "<", m);
    ASSERT_EQ(err, "");
    Reply r = request("GET", manualPath(got.ID), "", "", false);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.header("content-type"), c.type) << c.name;
    EXPECT_EQ(r.header("content-disposition"), c.disposition) << c.name;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.body, "<");
  }
}

// Every line of a response head ends in CR LF, and only there: no line holds
// a control character, and every one after the status line is "name: value".
void expectWholeHeaderLines(const Reply& r, const std::string& what) {
  ASSERT_FALSE(r.head.empty()) << what;
  std::vector<std::string> lines;
  for (size_t at = 0;;) {
    size_t eol = r.head.find("\r\n", at);
    lines.push_back(r.head.substr(at, eol == std::string::npos ? std::string::npos : eol - at));
    if (eol == std::string::npos) break;
    at = eol + 2;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    for (unsigned char c : lines[i]) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << what << ": control in " << lines[i];
    if (i > 0) {
      EXPECT_NE(lines[i].find(": "), std::string::npos) << what << ": broken header line " << lines[i];
    }
  }
}

TEST_F(LibraryHTTP, ControlCharactersInUploadNamesStayOutOfTheHeader) {
  using namespace std::string_literals;
  struct Case {
    std::string sent, orig, disposition;
  } cases[] = {
      {"line\nfeed.pdf", "linefeed.pdf", "inline; filename=\"linefeed.pdf\""},
      {"bare\rreturn.pdf", "barereturn.pdf", "inline; filename=\"barereturn.pdf\""},
      {"tab\there.txt", "tabhere.txt", "inline; filename=\"tabhere.txt\""},
      {"nul\0cut.docx"s, "nulcut.docx", "attachment; filename=\"nulcut.docx\""},
      {"del\x7f.docx", "del.docx", "attachment; filename=\"del.docx\""},
      {"c1\xC2\x85\xC2\x9B.pdf", "c1.pdf", "inline; filename=\"c1.pdf\""},
      {"mixed\x01\x1b[31m.pdf", "mixed[31m.pdf", "inline; filename=\"mixed[31m.pdf\""},
  };
  for (const auto& c : cases) {
    Reply up = upload(formBody({text("scope", "model"), text("maker", "Acme"), file(c.sent, "bytes")}));
    ASSERT_EQ(up.status, 200) << up.body;
    Json m = Json::parse(up.body);
    EXPECT_EQ(m["orig"], c.orig);
    EXPECT_EQ(m["title"], c.orig.substr(0, c.orig.rfind('.')));
    Reply r = request("GET", manualPath(m["id"]), "", "", false);
    EXPECT_EQ(r.status, 200) << c.orig;
    EXPECT_EQ(r.header("content-disposition"), c.disposition);
    EXPECT_EQ(r.body, "bytes");
    expectWholeHeaderLines(r, c.orig);
  }
  // The listing holds the clean names only.
  const Json listed = library();
  ASSERT_EQ(listed["library"]["manuals"].size(), std::size(cases));
  for (const auto& m : listed["library"]["manuals"])
    for (const char* k : {"title", "orig"})
      for (unsigned char ch : m[k].get<std::string>()) EXPECT_GE(ch, 0x20) << m[k];
}

TEST_F(LibraryHTTP, HandEditedIndexWithControlsKeepsHeadersWhole) {
  // An index edited by hand: control characters in a title, a stored name and a link.
  std::ofstream(data + "/library.json") << R"json({"manuals": [
    {"id": "f1", "title": "T\u0000\n\u0085", "scope": "model", "maker": "A", "file": "f1.pdf",
     "orig": "o\r\nSet-Cookie: x=1\u0000\u0085.pdf", "added": "2025-03-07"},
    {"id": "l1", "title": "L\n", "scope": "model", "maker": "A", "url": "https://example.com/a\nb\r\nX-Evil: 1"},
    {"id": "l2", "title": "J", "scope": "model", "maker": "A", "url": "javascript:alert(1)"}]})json";
  std::ofstream(data + "/manuals/f1.pdf") << "pdf";
  app->lib = openLibraryAt(data);

  Reply f = request("GET", manualPath("f1"), "", "", false);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.header("content-disposition"), "inline; filename=\"oSet-Cookie: x=1.pdf\"");
  EXPECT_EQ(f.header("set-cookie"), "");
  expectWholeHeaderLines(f, "file");

  Reply l = request("GET", manualPath("l1"), "", "", false);
  EXPECT_EQ(l.status, 302);
  EXPECT_EQ(l.header("location"), "https://example.com/a%0Ab%0D%0AX-Evil:%201");
  EXPECT_EQ(l.header("x-evil"), "");
  expectWholeHeaderLines(l, "link");

  // A link that is not http or https is not followed.
  Reply j = request("GET", manualPath("l2"), "", "", false);
  EXPECT_EQ(j.status, 404);
  EXPECT_EQ(j.header("location"), "");
}

TEST_F(LibraryHTTP, BadUploads) {
  struct Case {
    std::string label, contentType, body, want;
  } cases[] = {
      {"json body", "application/json", R"({"scope":"model"})", "bad upload\n"},
      {"no content type", "", "scope=model", "bad upload\n"},
      {"no boundary", "multipart/form-data", formBody({text("scope", "model")}), "bad upload\n"},
      {"wrong boundary", "multipart/form-data; boundary=other", formBody({text("scope", "model")}),
       "upload interrupted\n"},
      {"no closing boundary", "multipart/form-data; boundary=" + boundary,
       formBody({text("scope", "model"), text("maker", "Acme")}, false), "upload interrupted\n"},
      {"garbage", "multipart/form-data; boundary=" + boundary, std::string(3000, '\xff'), "upload interrupted\n"},
      {"megabyte header", "multipart/form-data; boundary=" + boundary,
       "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\nX-Pad: " + std::string(3 << 20, 'p') +
           "\r\n\r\nt\r\n--" + boundary + "--\r\n",
       "upload interrupted\n"},
      {"scope missing, link", "multipart/form-data; boundary=" + boundary,
       formBody({text("url", "https://example.com/")}), "choose whether this is for the model or this one device\n"},
      {"bad link", "multipart/form-data; boundary=" + boundary,
       formBody({text("scope", "model"), text("maker", "Acme"), text("url", "ftp://example.com/")}),
       "the link must start with http:// or https://\n"},
      {"device scope without device", "multipart/form-data; boundary=" + boundary,
       formBody({text("scope", "device"), text("maker", "Acme"), file("f.pdf", "x")}), "missing device\n"},
  };
  for (const auto& c : cases) {
    std::string h = c.contentType.empty() ? "" : "Content-Type: " + c.contentType + "\r\n";
    SocketFd fd = loopbackConnect(port);
    ASSERT_NE(fd, net::invalidSocket);
    std::string req = "POST /api/manuals HTTP/1.1\r\n" + hostHeader() + "X-Token: " + token + "\r\n" + h;
    req += "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    sendAll(fd, req);
    std::string buf;
    Reply r = readReply(fd, buf);
    net::closeSocket(fd);
    EXPECT_EQ(r.status, 400) << c.label;
    EXPECT_EQ(r.body, c.want) << c.label;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.label;
  }
  EXPECT_TRUE(folderFiles().empty());
  EXPECT_TRUE(library()["library"]["manuals"].is_null());

  // A client that goes away in the middle of its file: no answer can reach
  // it, and nothing of the upload stays behind.
  std::string body = formBody({text("scope", "model"), text("maker", "Acme"), file("f.pdf", std::string(300000, 'x'))});
  SocketFd fd = loopbackConnect(port);
  sendAll(fd, "POST /api/manuals HTTP/1.1\r\n" + hostHeader() + "X-Token: " + token +
                  "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 200000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  net::closeSocket(fd);
  for (int i = 0; i < 500 && !folderFiles().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(folderFiles().empty());
  EXPECT_TRUE(library()["library"]["manuals"].is_null());
}

// The idle limit is what this test is about: a short one.
class LibraryHTTPStalled : public LibraryHTTP {
 protected:
  std::chrono::seconds idleLimit() const override { return std::chrono::seconds(3); }
};

TEST_F(LibraryHTTPStalled, FileThatStopsComingIsInterrupted) {
  // Half of the file comes, then nothing: the read breaks off at the idle limit.
  std::string body =
      formBody({text("scope", "model"), text("maker", "Acme"), file("f.pdf", std::string(100000, 'x'))}, false);
  SocketFd fd = loopbackConnect(port);
  ASSERT_NE(fd, net::invalidSocket);
  sendAll(fd, "POST /api/manuals HTTP/1.1\r\n" + hostHeader() + "X-Token: " + token +
                  "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 50000));
  std::string buf;
  Reply r = readReply(fd, buf, false, std::chrono::seconds(60));
  net::closeSocket(fd);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "upload interrupted\n");
  EXPECT_TRUE(folderFiles().empty());
}

TEST_F(LibraryHTTP, SizeLimitAndBodyCap) {
  const std::string head = formBody({text("scope", "model"), text("maker", "Acme")}, false);
  auto fileHead = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n";
  auto tail = "\r\n--" + boundary + "--\r\n";

  // Sends the form with `fileBytes` zero bytes as the file, announcing the length or chunked.
  auto send = [&](int64_t fileBytes, bool chunked, int64_t announce = -1, size_t preamble = 0) {
    SocketFd fd = loopbackConnect(port);
    std::string prefix = std::string(preamble, 'p') + "\r\n" + head + fileHead;
    int64_t total = static_cast<int64_t>(prefix.size()) + fileBytes + static_cast<int64_t>(strlen(tail.c_str()));
    std::string req = "POST /api/manuals HTTP/1.1\r\n" + hostHeader() + "X-Token: " + token +
                      "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    req += chunked ? "Transfer-Encoding: chunked\r\n"
                   : "Content-Length: " + std::to_string(announce >= 0 ? announce : total) + "\r\n";
    req += "\r\n";
    auto piece = [&](const std::string& s) {
      if (!chunked) return s;
      char len[32];
      snprintf(len, sizeof len, "%zx\r\n", s.size());
      return std::string(len) + s + "\r\n";
    };
    std::thread writer([&] {
      sendAll(fd, req + piece(prefix));
      std::string zeros(1 << 20, '\0');
      for (int64_t left = fileBytes; left > 0;) {
        size_t k = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
        if (!sendAll(fd, piece(zeros.substr(0, k)))) break;
        left -= static_cast<int64_t>(k);
      }
      sendAll(fd, piece(tail) + (chunked ? "0\r\n\r\n" : ""));
    });
    std::string buf;
    // The answer to a body past the cap comes once the server has read on
    // to its drain limit, which a sanitizer build on a busy machine takes
    // well over the usual 10 s of silence to do.
    Reply r = readReply(fd, buf, false, std::chrono::seconds(90));
    net::shutdownBoth(fd);
    writer.join();
    net::closeSocket(fd);
    return r;
  };

  Reply exact = send(maxManualBytes, false);
  ASSERT_EQ(exact.status, 200) << exact.body;
  EXPECT_EQ(Json::parse(exact.body)["size"], 209715200);
  ASSERT_EQ(folderFiles().size(), 1u);
  fs::remove(data + "/manuals/" + folderFiles()[0]);

  Reply over = send(maxManualBytes + 1, false);
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, "that file is over 200 MB\n");
  EXPECT_TRUE(folderFiles().empty());

  // A body that announces more than the cap is refused before anything is
  // stored, as the file too big that it must hold: a retry cannot help.
  Reply announced = send(1000, false, static_cast<int64_t>(uploadBodyCap) + 1);
  EXPECT_EQ(announced.status, 400);
  EXPECT_EQ(announced.body, "that file is over 200 MB\n");
  EXPECT_TRUE(folderFiles().empty());

  // A chunked body has no length to check up front; the cap stops it while streaming.
  Reply chunked = send(static_cast<int64_t>(uploadBodyCap) + 10, true);
  EXPECT_EQ(chunked.status, 400);
  EXPECT_EQ(chunked.body, "that file is over 200 MB\n");
  EXPECT_TRUE(folderFiles().empty());

  // The cap counts the whole body: here it is passed inside a file that is itself small enough.
  Reply capped = send(maxManualBytes - 10, true, -1, 2 << 20);
  EXPECT_EQ(capped.status, 400);
  EXPECT_EQ(capped.body, "request body too large\n");
  EXPECT_TRUE(folderFiles().empty());
  EXPECT_EQ(library()["library"]["manuals"].size(), 1u);
}

TEST_F(LibraryHTTP, ConnectionStaysInStepAfterAnEarlyAnswer) {
  // The first request fails at its file part; the rest of its body is read
  // through, so the next request on the same connection is answered properly.
  SocketFd fd = loopbackConnect(port);
  std::string body = formBody({text("scope", "nope"), file("z.bin", std::string(3 << 20, '\0'))});
  std::string req = "POST /api/manuals HTTP/1.1\r\n" + hostHeader() + "X-Token: " + token +
                    "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::thread writer([&] { sendAll(fd, req); });
  std::string buf;
  Reply first = readReply(fd, buf);
  writer.join();
  sendAll(fd, "GET /api/library HTTP/1.1\r\n" + hostHeader() + "X-Token: " + token + "\r\n\r\n");
  Reply second = readReply(fd, buf);
  net::closeSocket(fd);
  EXPECT_EQ(first.status, 400);
  EXPECT_EQ(first.body, "choose whether this is for the model or this one device\n");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.header("content-type"), "application/json");
}

TEST_F(LibraryHTTP, ConcurrentUploadsAreAllListed) {
  const int n = 8;
  std::vector<std::thread> threads;
  std::vector<int> statuses(n);
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      statuses[i] = upload(formBody({text("scope", "model"), text("maker", "Acme"),
                                     file("m" + std::to_string(i) + ".pdf", std::string(1 << 20, 'a' + i))}))
                        .status;
    });
  }
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  Json list = library()["library"]["manuals"];
  ASSERT_EQ(list.size(), static_cast<size_t>(n));
  std::ifstream in(data + "/library.json");
  Json saved = Json::parse(in);
  ASSERT_EQ(saved["manuals"].size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(saved["manuals"][i]["id"], list[i]["id"]);
  EXPECT_EQ(folderFiles().size(), static_cast<size_t>(n));
}

TEST_F(LibraryHTTP, Notes) {
  struct Case {
    std::string body, want;
    int status;
  } cases[] = {
      {R"({"Key":"aa:bb","Text":" hello "})", "{\"ok\":true}\n", 200},
      {R"({"key":"10.0.0.7","text":"lower-case names"} trailing garbage)", "{\"ok\":true}\n", 200},
      {R"({"KEY":"k3","TeXt":"mixed","other":[1,2]})", "{\"ok\":true}\n", 200},
      {R"({"Key":5})", "bad note\n", 400},
      {R"({"Key":"a","Text":true})", "bad note\n", 400},
      {R"({})", "missing device\n", 400},
      {"null", "missing device\n", 400},
      {R"(["Key","a"])", "bad note\n", 400},
      {"not json", "bad note\n", 400},
      {"", "bad note\n", 400},
      {R"({"Key":"cut","Text":")" + std::string(70000, 'x') + "\"}", "bad note\n", 400},
      {R"({"Key":"big","Text":")" + std::string(65000, 'y') + "\"}", "{\"ok\":true}\n", 200},
  };
  for (const auto& c : cases) {
    Reply r = request("POST", "/api/notes", "Content-Type: application/json\r\n", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(r.body, c.want) << c.body.substr(0, 80);
  }
  Reply multi = request("POST", "/api/notes", "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n",
                        formBody({text("Key", "x")}));
  EXPECT_EQ(multi.body, "bad note\n");

  Json notes = library()["library"]["notes"];
  EXPECT_EQ(notes["aa:bb"], "hello");
  EXPECT_EQ(notes["10.0.0.7"], "lower-case names");
  EXPECT_EQ(notes["k3"], "mixed");
  EXPECT_EQ(notes["big"].get<std::string>().size(), 20000u);
  EXPECT_EQ(notes.size(), 4u);
  // Whitespace removes the note.
  EXPECT_EQ(request("POST", "/api/notes", "", R"({"Key":"aa:bb","Text":"  "})").status, 200);
  EXPECT_FALSE(library()["library"]["notes"].contains("aa:bb"));
}

TEST_F(LibraryHTTP, OpenFolderStartsTheOpenerOnTheManualsFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "the opener named by BROWSER is a POSIX desktop's; Windows opens folders with the shell";
#else
  std::string record = data + "/opened";
  std::string script = data + "/opener.sh";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record << "'\n";
  }
  chmod(script.c_str(), 0755);
  const char* old = getenv("BROWSER");
  std::string saved = old ? old : "";
  setenv("BROWSER", script.c_str(), 1);
  Reply r = request("POST", "/api/open-folder");
  if (old) setenv("BROWSER", saved.c_str(), 1);
  else unsetenv("BROWSER");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  std::string got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record);
    got.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(got, data + "/manuals");
#endif
}

TEST_F(LibraryHTTP, ManualDownloadChecksAndTraversal) {
  Manual m;
  m.Scope = "model";
  m.Maker = "Acme";
  m.URL = "https://example.com/Manual.pdf";
  Result<Manual> added = app->lib->addLink(m);
  const std::string err = added.status().message();
  ASSERT_EQ(err, "");
  const Manual& link = *added;
  // Files that must never be reachable: the index next to the folder, and one outside.
  std::ofstream(data + "/secret.txt") << "secret";

  Reply redirect = request("GET", manualPath(link.ID), "", "", false);
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("location"), "https://example.com/Manual.pdf");

  Reply headerToken = request("GET", "/manual/" + link.ID, "", "", true);
  EXPECT_EQ(headerToken.status, 403);
  EXPECT_EQ(headerToken.body, "forbidden\n");
  EXPECT_EQ(request("GET", "/manual/" + link.ID + "?t=" + token.substr(0, 31), "", "", false).status, 403);
  {
    SocketFd fd = loopbackConnect(port);
    sendAll(fd, "GET " + manualPath(link.ID) + " HTTP/1.1\r\nHost: evil.example:80\r\nConnection: close\r\n\r\n");
    std::string buf;
    EXPECT_EQ(readReply(fd, buf).status, 403);
    net::closeSocket(fd);
  }

  const std::string paths[] = {
      "/manual/..%2Flibrary.json",     "/manual/..%2F..%2Fsecret.txt",  "/manual/%2Fetc%2Fpasswd",
      "/manual/..",                    "/manual/%2E%2E",                "/manual/../library.json",
      "/manual/" + link.ID + "%00",    "/manual/" + link.ID + "/x",     "/manual/library.json",
      "/manual/secret.txt",            "/manual/" + link.ID.substr(1),  "/manual/%2e%2e%2fsecret.txt",
      "/manual/..%5Csecret.txt",       "/manual/",
  };
  for (const auto& p : paths) {
    Reply r = request("GET", p + "?t=" + token, "", "", false);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(r.body, "404 page not found\n") << p;
  }
}

TEST_F(LibraryHTTP, RangesAndConditionalRequests) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  Manual m;
  m.Scope = "model";
  m.Maker = "Acme";
  auto [got, err] = storeFile(*app->lib, "data.txt", content, m);
  ASSERT_EQ(err, "");
  const std::string path = manualPath(got.ID);
  const std::string file = data + "/manuals/" + got.File;
  // A fixed modification time, so the dates below are known.
  std::error_code timeErr;
  const std::chrono::sys_seconds when{std::chrono::seconds{1700000000}};
  fs::last_write_time(fsPath(file), fs::file_time_type::clock::from_sys(when), timeErr);
  ASSERT_FALSE(timeErr) << timeErr.message();
  const std::string lastMod = "Tue, 14 Nov 2023 22:13:20 GMT";

  Reply full = request("GET", path, "", "", false);
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, content);
  EXPECT_EQ(full.header("last-modified"), lastMod);
  EXPECT_EQ(full.header("accept-ranges"), "bytes");

  struct Case {
    std::string headers;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {"Range: bytes=0-4\r\n", 206, content.substr(0, 5), "bytes 0-4/1000"},
      {"Range: bytes=990-\r\n", 206, content.substr(990), "bytes 990-999/1000"},
      {"Range: bytes=-3\r\n", 206, content.substr(997), "bytes 997-999/1000"},
      {"Range: bytes=995-2000\r\n", 206, content.substr(995), "bytes 995-999/1000"},
      {"Range: bytes=-5000\r\n", 206, content, "bytes 0-999/1000"},
      {"Range: bytes=1000-\r\n", 416, "invalid range: failed to overlap\n", "bytes */1000"},
      {"Range: bytes=5000-6000\r\n", 416, "invalid range: failed to overlap\n", "bytes */1000"},
      {"Range: bytes=0-4\r\nIf-Range: " + lastMod + "\r\n", 206, content.substr(0, 5), "bytes 0-4/1000"},
      {"Range: bytes=0-4\r\nIf-Range: Mon, 13 Nov 2023 22:13:20 GMT\r\n", 200, content, ""},
      {"Range: bytes=0-4\r\nIf-Range: \"some-etag\"\r\n", 200, content, ""},
      {"If-Modified-Since: " + lastMod + "\r\n", 304, "", ""},
      {"If-Modified-Since: Wed, 15 Nov 2023 00:00:00 GMT\r\n", 304, "", ""},
      {"If-Modified-Since: Mon, 13 Nov 2023 22:13:20 GMT\r\n", 200, content, ""},
      {"If-Modified-Since: Tuesday, 14-Nov-23 22:13:20 GMT\r\n", 304, "", ""},
      {"If-Modified-Since: Tue Nov 14 22:13:20 2023\r\n", 304, "", ""},
      {"If-Modified-Since: not a date\r\n", 200, content, ""},
      {"If-Modified-Since: " + lastMod + "\r\nIf-None-Match: \"x\"\r\n", 200, content, ""},
      {"If-Unmodified-Since: Mon, 13 Nov 2023 22:13:20 GMT\r\n", 412, "", ""},
      {"If-Unmodified-Since: " + lastMod + "\r\nRange: bytes=1-2\r\n", 206, content.substr(1, 2), "bytes 1-2/1000"},
  };
  for (const auto& c : cases) {
    Reply r = request("GET", path, c.headers, "", false);
    EXPECT_EQ(r.status, c.status) << c.headers;
    EXPECT_EQ(r.body, c.body) << c.headers;
    EXPECT_EQ(r.header("content-range"), c.contentRange) << c.headers;
  }

  Reply multi = request("GET", path, "Range: bytes=0-1,10-11\r\n", "", false);
  EXPECT_EQ(multi.status, 206);
  EXPECT_EQ(multi.header("content-type").rfind("multipart/byteranges; boundary=", 0), 0u);
  std::string b = multi.header("content-type").substr(31);
  EXPECT_EQ(multi.body, "--" + b + "\r\nContent-Range: bytes 0-1/1000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nab" +
                            "\r\n--" + b + "\r\nContent-Range: bytes 10-11/1000\r\nContent-Type: text/plain; charset=utf-8" +
                            "\r\n\r\nkl\r\n--" + b + "--\r\n");
  // Overlapping ranges that ask for more than the whole file get the whole file.
  Reply greedy = request("GET", path, "Range: bytes=0-999,0-999\r\n", "", false);
  EXPECT_EQ(greedy.status, 200);
  EXPECT_EQ(greedy.body, content);

  Reply head = request("HEAD", path, "", "", false);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "1000");
  EXPECT_EQ(head.body, "");

  // A stored file that has gone from the folder.
  fs::remove(file);
  Reply gone = request("GET", path, "Range: bytes=0-4\r\n", "", false);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found\n");
}

TEST_F(LibraryHTTP, EmptyFileIsAnsweredWithItsLength) {
  // An empty manual: the answer says it has no bytes, so a keep-alive
  // connection goes on with the next request instead of waiting for a body.
  Reply up = upload(formBody({text("scope", "model"), text("maker", "Acme"), file("empty.pdf", "")}));
  ASSERT_EQ(up.status, 200) << up.body;
  const std::string get = "GET " + manualPath(Json::parse(up.body)["id"]) + " HTTP/1.1\r\n" + hostHeader() + "\r\n";
  SocketFd fd = loopbackConnect(port);
  ASSERT_NE(fd, net::invalidSocket);
  std::string buf;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sendAll(fd, get));
    Reply r = readReply(fd, buf);
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.header("content-length"), "0") << i;
    EXPECT_EQ(r.header("content-type"), "application/pdf") << i;
    EXPECT_EQ(r.header("content-disposition"), "inline; filename=\"empty.pdf\"") << i;
  }
  net::closeSocket(fd);
}

TEST_F(LibraryHTTP, FailedSavesAnswerTheSystemText) {
  const std::string index = joinPath(data, "library.json");
  std::filesystem::create_directory(index + ".tmp");  // every save now fails to create its file
  const std::string err = "open " + index + ".tmp: is a directory\n";

  Reply up = upload(formBody({text("scope", "model"), text("maker", "Acme"), file("kept.pdf", "bytes")}));
  EXPECT_EQ(up.status, 400);
  EXPECT_EQ(up.body, err);
  Reply note = request("POST", "/api/notes", "", R"({"Key":"k","Text":"t"})");
  EXPECT_EQ(note.status, 400);
  EXPECT_EQ(note.body, err);
  // The changes stay in memory and are listed; the file of the upload stays with its entry.
  Json lib = library()["library"];
  ASSERT_EQ(lib["manuals"].size(), 1u);
  EXPECT_EQ(lib["notes"]["k"], "t");
  const std::string id = lib["manuals"][0]["id"];
  EXPECT_EQ(request("GET", manualPath(id), "", "", false).body, "bytes");
  Reply del = request("POST", "/api/manuals/delete?id=" + id);
  EXPECT_EQ(del.status, 404);
  EXPECT_EQ(del.body, err);
  EXPECT_FALSE(fs::exists(index));

  // The next save that works writes everything out.
  std::filesystem::remove(index + ".tmp");
  EXPECT_EQ(request("POST", "/api/notes", "", R"({"Key":"k2","Text":"t2"})").status, 200);
  std::ifstream in(index);
  Json saved = Json::parse(in);
  EXPECT_TRUE(saved["manuals"].is_null());
  EXPECT_EQ(saved["notes"].size(), 2u);
}
