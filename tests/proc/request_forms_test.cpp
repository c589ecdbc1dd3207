// The real program's loopback service and the less common shapes of a
// request: Range headers on answers that are not files, query values that
// hold "=" or "?", absolute request addresses, and POST requests that carry
// no body at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "proc_util.h"

using namespace std::chrono_literals;

// Byte ranges belong to stored manuals (tested with the library); every
// other answer is whole, status 200, whatever Range the request carries.
TEST(RequestForms, RangeIsIgnoredOutsideStoredFiles) {
  proc::Running r;
  ASSERT_TRUE(r.b.ok) << r.child.err;
  const std::vector<std::string> guard = {r.b.host(), r.b.tok()};
  for (const std::string target : {"/api/state", "/", "/hello", "/logo.png"}) {
    const bool state = target == "/api/state";
    const auto whole = proc::request(r.b.port, "GET", target, guard);
    ASSERT_EQ(whole.status, 200) << target;
    for (const std::string range : {"bytes=0-9", "bytes=-5", "bytes=0-0,3-4", "bytes=99999999-"}) {
      std::vector<std::string> headers = guard;
      headers.push_back("Range: " + range);
      auto rep = proc::request(r.b.port, "GET", target, headers);
      const std::string label = target + " with Range: " + range;
      EXPECT_EQ(rep.status, 200) << label;
      EXPECT_EQ(rep.header("Content-Range"), "") << label;
      EXPECT_EQ(rep.header("Content-Type"), whole.header("Content-Type")) << label;
      if (state) {  // the scan block may move on between two requests
        auto doc = nlohmann::json::parse(rep.body, nullptr, false);
        EXPECT_TRUE(doc.is_object() && doc.contains("version")) << label << ": " << rep.body.substr(0, 80);
      } else {
        EXPECT_EQ(rep.body.size(), whole.body.size()) << label;
        EXPECT_TRUE(rep.body == whole.body) << label;
      }
    }
  }
}

// A query value runs from the first "=" after its name to the next "&": an
// "=" or "?" inside it is part of it, and so is a second "?" in the target.
// Of two values of one name the first counts.
TEST(RequestForms, QueryValuesAreTakenWhole) {
  proc::Running r({"--port", "0"});
  ASSERT_TRUE(r.b.ok) << r.child.err;
  // The start-up opens the page through the recorder; wait for that call first.
  for (int i = 0; i < 500 && r.sb.browserCalls().empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(r.sb.browserCalls(), std::vector<std::string>{r.b.url});

  struct Case {
    std::string method, target;
    int status;
    std::string bodyHas, opens;  // opens: the address handed to the browser, if any
  } cases[] = {
      {"POST", "/api/open?u=https://a.example/y=2", 200, "{\"ok\":true}\n", "https://a.example/y=2"},
      {"POST", "/api/open?u=https://a.example/?q=1", 200, "{\"ok\":true}\n", "https://a.example/?q=1"},
      {"POST", "/api/open?u=https://b.example/p?q=1=2&u=https://c.example/", 200, "{\"ok\":true}\n",
       "https://b.example/p?q=1=2"},
      {"POST", "/api/open?x=1?u=https://d.example/", 400, "bad link\n", ""},  // all of it is x's value
      {"GET", "/api/state?a=1?b=2", 200, "\"version\":\"1.0.0\"", ""},
      {"GET", "/hello?x=1?y=2", 200, "ok", ""},
  };
  std::vector<std::string> expected = {r.b.url};
  for (const auto& c : cases) {
    auto rep = proc::request(r.b.port, c.method, c.target, {r.b.host(), r.b.tok()});
    EXPECT_EQ(rep.status, c.status) << c.target << ": " << rep.body;
    EXPECT_NE(rep.body.find(c.bodyHas), std::string::npos) << c.target << ": " << rep.body;
    if (!c.opens.empty()) expected.push_back(c.opens);
  }
  auto calls = r.sb.browserCalls();
  for (int i = 0; i < 500 && calls.size() < expected.size(); ++i, calls = r.sb.browserCalls())
    std::this_thread::sleep_for(20ms);
  std::sort(calls.begin(), calls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
}

namespace {

const std::string boundary = "vantiroFormsBoundary";

std::string linkForm(const std::string& url) {
  std::string b;
  for (auto [k, v] : {std::pair<std::string, std::string>{"scope", "model"}, {"maker", "Acme"}, {"url", url}})
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  return b + "--" + boundary + "--\r\n";
}

}  // namespace

// A request whose target is an absolute address reaches the route of its
// path like any other, the routes that stream their body included; the host
// of the address is the one the guard checks.
TEST(RequestForms, AbsoluteAddressesReachEveryRoute) {
  proc::Running r;
  ASSERT_TRUE(r.b.ok) << r.child.err;
  const std::string self = "http://127.0.0.1:" + std::to_string(r.b.port);
  const std::string form = "Content-Type: multipart/form-data; boundary=" + boundary;
  const std::string json = "Content-Type: application/json";
  struct Case {
    std::string method, target, type, body;
    int status;
    std::string bodyHas;
  } cases[] = {
      {"POST", self + "/api/notes", json, R"({"Key":"198.18.0.9","Text":"absolute"})", 200, "{\"ok\":true}\n"},
      {"POST", self + "/api/notes", json, R"({"Key":5})", 400, "bad note\n"},
      {"POST", "http://localhost:1/api/manuals", form, linkForm("https://docs.example/a"), 200,
       "\"url\":\"https://docs.example/a\""},
      {"POST", self + "/api/manuals", json, "{}", 400, "bad upload\n"},
      {"POST", self + "/api/manuals/delete?id=nope", "", "", 404, "not found\n"},
      {"POST", "http://evil.example:1/api/notes", json, R"({"Key":"198.18.0.9","Text":"evil"})", 403,
       "forbidden\n"},
      {"POST", "http://evil.example:1/api/manuals", form, linkForm("https://evil.example/"), 403, "forbidden\n"},
      {"GET", self + "/api/state", "", "", 200, "\"version\":\"1.0.0\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers = {r.b.host(), r.b.tok()};
    if (!c.type.empty()) headers.push_back(c.type);
    auto rep = proc::request(r.b.port, c.method, c.target, headers, c.body);
    EXPECT_EQ(rep.status, c.status) << c.method << " " << c.target << ": " << rep.body;
    EXPECT_NE(rep.body.find(c.bodyHas), std::string::npos) << c.method << " " << c.target << ": " << rep.body;
  }
  // What the absolute requests changed is in the library; what the guard refused is not.
  auto list = proc::request(r.b.port, "GET", self + "/api/library", {r.b.host(), r.b.tok()});
  ASSERT_EQ(list.status, 200) << list.body;
  auto doc = nlohmann::json::parse(list.body, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << list.body;
  EXPECT_EQ(doc["library"]["notes"], nlohmann::json({{"198.18.0.9", "absolute"}}));
  ASSERT_TRUE(doc["library"]["manuals"].is_array()) << list.body;
  ASSERT_EQ(doc["library"]["manuals"].size(), 1u);
  EXPECT_EQ(doc["library"]["manuals"][0]["url"], "https://docs.example/a");
}

// A POST with neither Content-Length nor a chunked body has an empty body,
// and is answered at once as one: nothing is waited for.
TEST(RequestForms, PostWithoutLengthHasAnEmptyBody) {
  proc::Running r;
  ASSERT_TRUE(r.b.ok) << r.child.err;
  struct Case {
    std::string path, type;
    int status;
    std::string body;
  } cases[] = {
      {"/api/notes", "", 400, "bad note\n"},  // an empty body is no JSON value
      {"/api/notes", "Content-Type: application/json", 400, "bad note\n"},
      {"/api/manuals", "Content-Type: multipart/form-data; boundary=" + boundary, 400, "upload interrupted\n"},
      {"/api/manuals", "", 400, "bad upload\n"},
      {"/api/ping", "", 200, "{\"ok\":true}\n"},
  };
  for (const auto& c : cases) {
    std::string raw = "POST " + c.path + " HTTP/1.1\r\n" + r.b.host() + "\r\n" + r.b.tok() + "\r\n";
    if (!c.type.empty()) raw += c.type + "\r\n";
    raw += "Connection: close\r\n\r\n";
    auto x = proc::exchange(r.b.port, raw, 4s);
    const std::string label = c.path + (c.type.empty() ? "" : " with " + c.type);
    EXPECT_EQ(x.reply.status, c.status) << label << " (after " << x.took.count() << " ms)";
    EXPECT_EQ(x.reply.body, c.body) << label;
    EXPECT_LT(x.took, 2s) << label;
  }
}
