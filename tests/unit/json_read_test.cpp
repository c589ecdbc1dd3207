// Reading the first JSON value of a text, and the note and update decoders
// built on it: the value that a stream read would give, and no exception
// thrown for malformed input (each one costs an unwinding, and the network
// and the page send malformed bodies all the time).
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <string>

#include "http/library_routes.h"
#include "http/update.h"
#include "net/json_read.h"

namespace {
std::atomic<int> exceptionsMade{0};
}  // namespace

// Counts every exception this process throws, then makes it as the C++
// runtime would.
#ifdef _WIN32
// The Windows tests link the runtime statically with
// --wrap=__cxa_allocate_exception.
extern "C" void* __real___cxa_allocate_exception(size_t size) noexcept;
extern "C" void* __wrap___cxa_allocate_exception(size_t size) noexcept {
  exceptionsMade.fetch_add(1);
  return __real___cxa_allocate_exception(size);
}
#else
extern "C" void* __cxa_allocate_exception(size_t size) noexcept {
  using Allocate = void* (*)(size_t) noexcept;
  static const Allocate runtime = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  exceptionsMade.fetch_add(1);
  return runtime(size);
}
#endif

TEST(JsonRead, FirstValueOfTheText) {
  struct Case {
    std::string text;
    bool read;
    std::string value;  // the value read, written compact
  } cases[] = {
      {R"({"a":1})", true, R"({"a":1})"},
      {"  [1, 2]  tail <html>", true, "[1,2]"},
      {R"({"a":1}{"b":2})", true, R"({"a":1})"},
      {"null", true, "null"},
      {"123abc", true, "123"},
      {"\"\\u00e9\" x", true, "\"\xc3\xa9\""},
      {"\xef\xbb\xbf{}", true, "{}"},  // a byte order mark is passed over
      {"", false, ""},
      {"   ", false, ""},
      {R"({"a":)", false, ""},
      {R"({"a":1,})", false, ""},
      {"nul", false, ""},
      {"\"\\ud800\"", false, ""},  // a lone surrogate
      {"\"\xff\"", false, ""},     // not UTF-8
      {std::string(3000, '['), false, ""},
  };
  for (const auto& c : cases) {
    std::optional<nlohmann::json> v = readFirstJSON(c.text);
    ASSERT_EQ(v.has_value(), c.read) << c.text.substr(0, 40);
    if (v) {
      EXPECT_EQ(v->dump(), c.value) << c.text;
    }
  }
}

TEST(JsonRead, MalformedNotesAndUpdatesThrowNothing) {
  const std::string bodies[] = {
      "",      "not json", R"({"Key":"cut","Text":")", R"({"Version":"1.0.1")", "{\"a\":\xff}",
      "[[[[[", "\"\\ud800\"", "<html><body>Not found</body></html>", R"({"a":1,})", "tru",
  };
  const int before = exceptionsMade.load();
  for (const auto& b : bodies) {
    EXPECT_FALSE(decodeNote(b).has_value()) << b;
    EXPECT_FALSE(parseUpdateInfo(b).has_value()) << b;
  }
  EXPECT_EQ(exceptionsMade.load() - before, 0) << "exceptions thrown while refusing malformed bodies";
  // The counter sees exceptions at all.
  try {
    throw std::runtime_error("counted");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(exceptionsMade.load() - before, 1);
}
