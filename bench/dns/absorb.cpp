// Times the mDNS answer cache taking in packets: every file given, N rounds.
// Prints packets per second and nanoseconds per packet.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "discovery/mdns.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: absorb ROUNDS FILE...\n");
    return 2;
  }
  long rounds = std::atol(argv[1]);
  std::vector<std::string> packets;
  for (int i = 2; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    packets.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  auto t0 = std::chrono::steady_clock::now();
  size_t taken = 0;
  for (long r = 0; r < rounds; ++r) {
    mdnsFacts c;  // fresh facts per round, as per scan
    for (const auto& p : packets) c.absorb(p, {198, 18, 1, 10});
    taken += c.srv.size() + c.addr.size();
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double n = static_cast<double>(rounds) * packets.size();
  std::printf("vantiro absorb:       %10.0f packets/s  %8.0f ns/packet  (%zu facts)\n", n / s, s / n * 1e9, taken);
  return 0;
}
