// Windows: the secure random source is CNG's system-preferred generator.
#include "platform/uuid.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

bool secureRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ULONG chunk = n > ULONG_MAX ? ULONG_MAX : ULONG(n);
    if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}
