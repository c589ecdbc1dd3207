#include <gtest/gtest.h>

#include "discovery/dnswire.h"
#include "discovery/mdns.h"
#include "dns_packets.h"


TEST(DnsWire, QueryBytesCompressAgainstEarlierNames) {
  Bytes q = mdnsQuery({"_http._tcp.local.", "_ipp._tcp.local.", "_http._tcp.local."}, dns::typePTR);
  Bytes want = {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0};
  for (auto c : std::string("\x05_http\x04_tcp\x05local")) want.push_back(static_cast<uint8_t>(c));
  Bytes rest = {0, 0, 12, 0x80, 1,                                            // root, PTR, IN|QU
                4, '_', 'i', 'p', 'p', 0xC0, 18, 0, 12, 0x80, 1,              // "_tcp.local." at 18
                0xC0, 12, 0, 12, 0x80, 1};                                    // whole name at 12
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(q, want);
}

TEST(DnsWire, QueryLeavesOutNamesThatCannotBeEncoded) {
  const std::string long63(63, 'a'), long64(64, 'a');
  std::string tooLong;
  while (tooLong.size() <= 255) tooLong += "abcdefghi.";
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {"_http._tcp.local", false},                 // no final "."
      {"a..local.", false},                        // empty label
      {long64 + ".local.", false},                 // label over 63 bytes
      {long63 + ".local.", true},
      {tooLong, false},                            // over 255 characters
      {"Studio\\032Cam\\.2._http._tcp.local.", true},
  };
  for (const auto& c : cases) {
    Bytes q = mdnsQuery({c.name, "ok.local."}, dns::typeA);
    dns::Reader r(std::string_view(reinterpret_cast<const char*>(q.data()), q.size()));
    std::optional<dns::Header> h = r.header();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->qdcount, c.kept ? 2 : 1) << c.name;
    std::optional<dns::Question> first = r.question();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->cls, 0x8001);
    EXPECT_EQ(first->name, c.kept ? c.name : "ok.local.") << c.name;
  }
  // Nothing encodable: a bare header, which the listener does not send.
  EXPECT_EQ(mdnsQuery({"bad"}, dns::typeA).size(), 12u);
}

TEST(DnsWire, EscapedLabelsRoundTrip) {
  // One label holding every byte that the text form escapes.
  const std::string label = "A b.c(d)e\\f";
  Pkt p(0, 1);
  p.name({label, "_http", "_tcp", "local"}).rr(dns::typeA, {1, 2, 3, 4});
  dns::Reader r(p.view());
  ASSERT_TRUE(r.header());
  std::optional<dns::RecordHeader> rr = r.record();
  ASSERT_TRUE(rr);
  EXPECT_EQ(rr->name, "A\\032b\\.c\\(d\\)e\\\\f._http._tcp.local.");
  EXPECT_EQ(instanceLabel(rr->name, "_http._tcp.local."), label);
  std::optional<std::vector<std::string>> labels = dns::splitName(rr->name);
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->front(), label);
  EXPECT_EQ(dns::wireText(rr->name), label + "._http._tcp.local.");
  EXPECT_EQ(dns::wireText("\\065\\\\."), "A\\.");  // decimal escapes too
  EXPECT_EQ(dns::wireText("."), ".");
  EXPECT_EQ(dns::wireText("no-final-dot"), "no-final-dot");
}

TEST(DnsWire, HostilePacketsFailWithoutReadingPastTheEnd) {
  struct Case {
    const char* what;
    Bytes packet;
  };
  Bytes hdr = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};  // one question
  auto with = [&](Bytes tail) {
    Bytes b = hdr;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  Bytes longName;
  for (int i = 0; i < 5; ++i) {
    longName.push_back(60);
    longName.insert(longName.end(), 60, 'x');
  }
  longName.push_back(0);
  Case cases[] = {
      {"short header", {0, 0, 0, 0, 0, 1}},
      {"pointer to itself", with({0xC0, 12, 0, 1, 0, 1})},
      {"pointer forwards", with({0xC0, 14, 0, 0, 1, 0, 1})},
      {"loop through two pointers", with({1, 'a', 0xC0, 16, 1, 'b', 0xC0, 12, 0, 1, 0, 1})},
      {"label runs past the end", with({10, 'a', 'b'})},
      {"pointer cut in half", with({0xC0})},
      {"reserved label type", with({0x40, 0, 0, 1, 0, 1})},
      {"name over 255 bytes", with(longName)},
      {"no type after the name", with({1, 'a', 0, 0})},
  };
  for (const auto& c : cases) {
    dns::Reader r(std::string_view(reinterpret_cast<const char*>(c.packet.data()), c.packet.size()));
    bool ok = r.header() && r.question();
    EXPECT_FALSE(ok) << c.what;
  }
}
