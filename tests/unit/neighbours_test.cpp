// The neighbour table as entries and as the text that parseARP reads.
#include <gtest/gtest.h>

#include "platform/neighbours.h"
#include "platform/platform.h"
#include "sweep/arp.h"

TEST(Neighbours, TableTextReadsBackAsTheCompleteEntries) {
  std::vector<NeighbourEntry> entries = {
      {{198, 18, 0, 1}, "02:42:c6:12:00:01", true, std::nullopt},
      {{198, 18, 0, 2}, "02:42:c6:12:00:02", false, std::nullopt},  // incomplete: its address is only the last one
      {{198, 18, 0, 3}, "", true, std::nullopt},                    // resolved without a hardware address
      {{198, 18, 0, 4}, "0a:00:00:00:00:ff", true, std::chrono::milliseconds(5)},
      {{198, 18, 0, 5}, "ff:ff:ff:ff:ff:ff", true, std::nullopt},  // parseARP drops broadcast
  };
  const ArpTable table = parseARP(neighbourTableText(entries));
  const ArpTable want = {{"198.18.0.1", "02:42:c6:12:00:01"}, {"198.18.0.4", "0a:00:00:00:00:ff"}};
  EXPECT_EQ(table, want);
  EXPECT_TRUE(parseARP(neighbourTableText({})).empty()) << "the heading is no entry";
}

// This namespace's table can be read (an empty one included), and on systems
// without /proc/net/arp the ARP text is the entries' own.
TEST(Neighbours, SystemTableCanBeRead) {
#if defined(__linux__) || defined(_WIN32)
  const std::optional<std::vector<NeighbourEntry>> entries = neighbourEntries();
  ASSERT_TRUE(entries.has_value());
  for (const NeighbourEntry& e : *entries) {
    if (!e.hardware.empty()) {
      EXPECT_EQ(e.hardware.size(), 17u) << ipText(e.ip);
    }
  }
#endif
  const std::optional<std::string> text = arpSource();
  ASSERT_TRUE(text.has_value());
#ifdef _WIN32
  std::vector<NeighbourEntry> complete;
  for (const NeighbourEntry& e : *entries)
    if (e.complete) complete.push_back(e);
  EXPECT_EQ(parseARP(*text), parseARP(neighbourTableText(complete)));
  EXPECT_FALSE(neighbourTableUse().has_value()) << "no Windows call tells the table's use";
#endif
}
