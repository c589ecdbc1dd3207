// POSIX: the secure random source is getentropy.
#include "platform/uuid.h"

#include <unistd.h>

bool secureRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    size_t chunk = n > 256 ? 256 : n;  // getentropy's limit per call
    if (getentropy(p, chunk) != 0) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}
