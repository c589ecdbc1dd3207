// Presence: the rule on one record, the verdicts of whole scans through the
// controller (which scans judge which devices), and the change lines of
// `-list -watch`.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <string>
#include <vector>

#include "app/watch_listing.h"
#include "base/cancel.h"
#include "devices/presence.h"
#include "devices/store.h"
#include "scan/controller.h"
#include "timezone.h"

namespace {

using namespace std::chrono_literals;

const WallTime t0 = WallTime(std::chrono::seconds(1761415922));

// The state of a record after a run of verdicts: "present", "missing", or
// "gone@k" (gone since the end of scan k).
std::string stateOf(const Device& d, const std::vector<WallTime>& ends) {
  if (d.GoneSince != WallTime{}) {
    for (size_t k = 0; k < ends.size(); ++k)
      if (ends[k] == d.GoneSince) return "gone@" + std::to_string(k);
    return "gone@?";
  }
  return d.missed > 0 ? "missing" : "present";
}

}  // namespace

// One record through a run of verdicts: S = seen, M = could have been seen
// and was not, u = an Update between scans (a sighting outside any verdict).
TEST(Presence, RuleOnOneRecord) {
  struct Case {
    const char* verdicts;
    const char* want;
  } cases[] = {
      {"S", "present"},      {"M", "missing"},       {"MM", "gone@0"},     {"MMM", "gone@0"},
      {"SMM", "gone@1"},     {"MSM", "missing"},     {"MMS", "present"},   {"MMSMM", "gone@3"},
      {"MuM", "missing"},    {"MMu", "present"},
  };
  for (const Case& c : cases) {
    Device d;
    std::vector<WallTime> ends;
    for (const char* v = c.verdicts; *v; ++v) {
      const WallTime end = t0 + std::chrono::minutes(ends.size());
      ends.push_back(end);
      if (*v == 'u') markSeen(d);
      else applyPresence(d, *v == 'S', end);
    }
    EXPECT_EQ(stateOf(d, ends), c.want) << c.verdicts;
  }
}

TEST(Presence, BecomingGoneIsAChangeOfTheRecordAndASightingEndsIt) {
  Store store;
  store.Update("10.0.0.7", [](Device& d) { d.AddVia("Bonjour"); });
  const WallTime first = store.List()[0].FirstSeen;
  EXPECT_EQ(first, store.List()[0].Seen);
  const auto judgeAll = [](const Device&) { return true; };
  uint64_t v = store.version();
  store.Judge(v, judgeAll, t0);
  EXPECT_EQ(store.version(), v) << "missing is not yet shown";
  store.Judge(v, judgeAll, t0 + 1min);
  EXPECT_GT(store.version(), v) << "gone is shown";
  EXPECT_EQ(store.List()[0].GoneSince, t0);
  store.Update("10.0.0.7", nullptr);
  const Device back = store.List()[0];
  EXPECT_EQ(back.GoneSince, WallTime{});
  EXPECT_EQ(back.FirstSeen, first) << "the first sighting stays";
  EXPECT_GT(back.Seen, first);
}

namespace {

// One scripted scan: its kind and the devices it sights (by letter).
struct Step {
  char kind;  // q quick, d deep, s stopped quick, h deep whose sweep could not go on
  const char* sights;
};

// Device A announces itself (Bonjour), B was found only by knocks, C only by
// knocks but the quick scan's neighbour check vouches for it.
const std::map<char, std::string> addressOf = {{'A', "198.18.5.1"}, {'B', "198.18.5.2"}, {'C', "198.18.5.3"}};

ScanHooks scripted(const Step& step) {
  ScanHooks h;
  h.mdns = [step](CancelContext& ctx, Store& store) {
    if (step.kind == 's') ctx.cancel();
    for (const char* c = step.sights; *c; ++c)
      store.Update(addressOf.at(*c), [c](Device& d) { d.AddVia(*c == 'A' ? "Bonjour" : "Port scan"); });
  };
  h.neighbours = [](CancelContext&, Store&) {
    NeighbourSighting s;
    s.asked = s.judged = {*parseIPv4(addressOf.at('C'))};
    return s;
  };
  h.arp = [](Store&, const NeighbourSighting&) {};
  h.sweep = [step](CancelContext&, Store&, const Progress&, const std::function<void()>& listened) {
    listened();
    return std::string(step.kind == 'h' ? "Stopped early" : "");
  };
  return h;
}

}  // namespace

// Whole scans through the controller: which scans judge which devices.
TEST(Presence, ScansJudgeWhatTheyCouldHaveSeen) {
  struct Case {
    const char* what;
    std::vector<Step> scans;
    const char* want;  // the states of A, B and C
  } cases[] = {
      {"quick scans judge an announcing device and a vouched one", {{'q', "ABC"}, {'q', "B"}, {'q', "B"}},
       "gone@1 present gone@1"},
      {"one miss, then a sighting", {{'q', "ABC"}, {'q', "BC"}, {'q', "ABC"}}, "present present present"},
      {"a device found only by knocks is left to deep scans",
       {{'d', "ABC"}, {'q', "AC"}, {'q', "AC"}, {'q', "AC"}, {'d', "AC"}}, "present missing present"},
      {"two deep misses make it gone", {{'d', "ABC"}, {'q', "AC"}, {'d', "AC"}, {'d', "AC"}}, "present gone@2 present"},
      {"a stopped scan judges nothing", {{'q', "ABC"}, {'q', "BC"}, {'s', ""}, {'q', "BC"}}, "gone@1 present present"},
      {"a sweep that could not go on judges nothing", {{'d', "ABC"}, {'h', ""}, {'h', ""}}, "present present present"},
      {"gone, then back", {{'q', "ABC"}, {'q', "BC"}, {'q', "BC"}, {'q', "ABC"}}, "present present present"},
  };
  for (const Case& c : cases) {
    Store store;
    scanState state;
    std::vector<WallTime> ends;
    for (const Step& s : c.scans) {
      std::thread([&] { runScan(state, store, scripted(s), s.kind == 'd' || s.kind == 'h'); }).join();
      ends.push_back(snapshotScan(state).finished);
    }
    std::string got;
    for (const Device& d : store.List()) got += (got.empty() ? "" : " ") + stateOf(d, ends);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(Presence, WatchListingLinesForNewGoneAndBack) {
  auto device = [](const char* ip, const char* mac, const char* name) {
    Device d;
    d.IP = ip;
    d.MAC = mac;
    d.Name = name;
    d.FirstSeen = t0;
    d.Seen = t0 + 1min;
    return d;
  };
  const Device stays = device("198.18.5.1", "02:00:00:00:00:01", "Desk");
  Device leaves = device("198.18.5.2", "", "Stage box");
  Device returns = device("198.18.5.3", "02:00:00:00:00:03", "Projector");
  returns.GoneSince = t0 + 2min;
  const std::vector<Device> before = {stays, leaves, returns};

  Device left = leaves;
  left.GoneSince = t0 + 3min;
  Device back = returns;
  back.GoneSince = {};
  back.Seen = t0 + 4min;
  Device fresh = device("198.18.5.9", "02:00:00:00:00:09", "Laptop");
  fresh.FirstSeen = t0 + 5min;
  const std::vector<Device> after = {stays, left, back, fresh};

  TimeZone utc("UTC");
  std::vector<std::string> lines;
  for (const Json& j : presenceChanges(before, after)) lines.push_back(encodeJSON(j));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"time":"2025-10-25T18:15:02Z","ip":"198.18.5.2","key":"198.18.5.2","event":"gone","name":"Stage box"})",
                       R"({"time":"2025-10-25T18:16:02Z","ip":"198.18.5.3","key":"02:00:00:00:00:03","event":"back","name":"Projector"})",
                       R"({"time":"2025-10-25T18:17:02Z","ip":"198.18.5.9","key":"02:00:00:00:00:09","event":"new","name":"Laptop"})",
                   }));
  EXPECT_TRUE(presenceChanges(after, after).empty());
}
