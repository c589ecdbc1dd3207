#include "platform/uuid.h"

#include <vector>

#include "base/text.h"

std::string randomHex(size_t n) {
  std::vector<unsigned char> b(n);
  if (!secureRandom(b.data(), n)) return "";
  return hexText(b.data(), n);
}

std::string uuid4() {
  unsigned char b[16];
  if (!secureRandom(b, sizeof b)) return "";
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 9562 variant
  std::string h = hexText(b, sizeof b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}
