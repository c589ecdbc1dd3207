#include <gtest/gtest.h>

#include <tuple>

#include "app/options.h"

TEST(Options, Parsing) {
  struct Case {
    std::vector<std::string> args;
    bool exit;
    int code;
    long long port;
    bool noBrowser;
  } cases[] = {
      {{}, false, 0, 47615, false},
      {{"-port", "8080"}, false, 0, 8080, false},
      {{"--port=8081"}, false, 0, 8081, false},
      {{"-port=0"}, false, 0, 0, false},
      {{"--port", "-5"}, false, 0, -5, false},
      {{"-port", "70000"}, false, 0, 70000, false},
      {{"-no-browser"}, false, 0, 47615, true},
      {{"--no-browser=false"}, false, 0, 47615, false},
      {{"--no-browser=true", "--port", "9"}, false, 0, 9, true},
      {{"extra", "-port", "9"}, false, 0, 47615, false},           // stops at the first non-option
      {{"-no-browser", "x", "-bogus"}, false, 0, 47615, true},
      {{"--", "-bogus"}, false, 0, 47615, false},
      {{"-", "-bogus"}, false, 0, 47615, false},
      {{"-h"}, true, 0, 0, false},
      {{"--help"}, true, 0, 0, false},
      {{"-bogus"}, true, 2, 0, false},
      {{"-port"}, true, 2, 0, false},
      {{"-port", "abc"}, true, 2, 0, false},
      {{"-port", "99999999999999999999999"}, true, 2, 0, false},
      {{"-port="}, true, 2, 0, false},
      {{"-no-browser=maybe"}, true, 2, 0, false},
      {{"---port=1"}, true, 2, 0, false},
      {{"-=1"}, true, 2, 0, false},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    OptionsResult r = parseOptions(c.args);
    EXPECT_EQ(r.exit, c.exit) << label;
    if (c.exit) {
      EXPECT_EQ(r.exitCode, c.code) << label;
      EXPECT_EQ(r.help, c.code == 0) << label;
      EXPECT_NE(r.message.find("preferred local port (default 47615)"), std::string::npos) << label;
      EXPECT_NE(r.message.find("do not open the browser"), std::string::npos) << label;
    } else {
      EXPECT_EQ(r.options.port, c.port) << label;
      EXPECT_EQ(r.options.noBrowser, c.noBrowser) << label;
    }
  }
}

// A bad option is named in the program's own words on the first line, with
// the option list after it.
TEST(Options, ErrorsNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-bogus"}, "unknown option -bogus"},
      {{"--x=1"}, "unknown option -x"},
      {{"-port"}, "option -port needs a value"},
      {{"-port", "abc"}, "option -port takes a whole number, not \"abc\""},
      {{"-port="}, "option -port takes a whole number, not \"\""},
      {{"-no-browser=maybe"}, "option -no-browser takes true or false, not \"maybe\""},
      {{"---port=1"}, "cannot read option ---port=1"},
      {{"-list=later"}, "option -list takes true or false, not \"later\""},
      {{"-deep"}, "option -deep needs -list"},
      {{"-csv", "-list=false"}, "option -csv needs -list"},
      {{"-watch", "30"}, "option -watch needs -list"},
      {{"-list", "-watch"}, "option -watch needs a value"},
      {{"-list", "-watch", "14"}, "option -watch takes 15 to 3600 seconds"},
      {{"-list", "-watch=3601"}, "option -watch takes 15 to 3600 seconds"},
      {{"-list", "-watch", "1m"}, "option -watch takes a whole number, not \"1m\""},
      {{"-list", "-csv", "-watch", "30"}, "option -watch writes JSON lines: it cannot go with -csv"},
  };
  for (const auto& c : cases) {
    OptionsResult r = parseOptions(c.args);
    ASSERT_TRUE(r.exit) << c.line;
    EXPECT_EQ(r.message.substr(0, r.message.find('\n')), c.line);
    EXPECT_EQ(r.message.find("flag"), std::string::npos) << r.message;
  }
}

// The one-shot listing's switches, and the help text that names them.
TEST(Options, OneShotListing) {
  struct Case {
    std::vector<std::string> args;
    bool list, deep, csv;
    int watch;
  } cases[] = {
      {{"-list"}, true, false, false, 0},
      {{"--list", "--deep"}, true, true, false, 0},
      {{"-deep", "-list"}, true, true, false, 0},  // order does not matter
      {{"-list", "-csv=true", "-deep=0"}, true, false, true, 0},
      {{"-list", "-deep", "-csv", "-port", "1"}, true, true, true, 0},
      {{"-list", "-watch", "15"}, true, false, false, 15},
      {{"-list", "--watch=3600", "-deep"}, true, true, false, 3600},
  };
  for (const auto& c : cases) {
    OptionsResult r = parseOptions(c.args);
    ASSERT_FALSE(r.exit) << c.args[0] << " " << r.message;
    EXPECT_EQ(std::tie(r.options.list, r.options.deep, r.options.csv, r.options.watch),
              std::tie(c.list, c.deep, c.csv, c.watch))
        << c.args.size();
  }
  OptionsResult help = parseOptions({"-h"});
  for (const char* name : {"--list", "--deep", "--csv", "--watch N", "--port N", "--no-browser"})
    EXPECT_NE(help.message.find(name), std::string::npos) << name;
}
