// RE2 from Debian's source (tables made from Debian's unicode-data): captures,
// a Unicode class, and a bad pattern reported rather than thrown. Matching
// runs on several threads at once (the posix thread model).
#include <re2/re2.h>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main() {
  RE2 server(R"(^Server:\s*([^/]+)/(\d+(?:\.\d+)*))", RE2::Quiet);
  if (!server.ok()) return 1;
  std::string product, version;
  if (!RE2::PartialMatch("Server: Crestron/2.1.4", server, &product, &version)) return 2;
  if (product != "Crestron" || version != "2.1.4") return 3;
  if (!RE2::FullMatch("\xc3\x89tage", R"(\p{Lu}\p{Ll}+)")) return 4;
  RE2 broken("(unclosed", RE2::Quiet);
  if (broken.ok()) return 5;
  std::atomic<int> hits{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 1000; ++i)
          if (RE2::PartialMatch("Server: Crestron/2.1.4", server)) ++hits;
      });
  }
  if (hits != 4000) return 6;
  std::printf("%s %s\n", product.c_str(), version.c_str());
  return 0;
}
