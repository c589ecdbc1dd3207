// Windows: HMAC-SHA256 from CNG (BCrypt).
#include "platform/hmac.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

namespace {

bool ok(NTSTATUS s) { return s >= 0; }

// The algorithm provider, opened once for the process and never closed: CNG
// providers may be shared by threads, and opening one is slow.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
      return BCRYPT_ALG_HANDLE(nullptr);
    return h;
  }();
  return alg;
}

}  // namespace

std::optional<Sha256Digest> hmacSha256(std::string_view key, std::string_view message) {
  const BCRYPT_ALG_HANDLE alg = provider();
  if (!alg || key.size() > ULONG_MAX || message.size() > ULONG_MAX) return std::nullopt;
  // An empty key still needs a valid pointer.
  static UCHAR none = 0;
  auto bytes = [](std::string_view s) { return s.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); };
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!ok(BCryptCreateHash(alg, &hash, nullptr, 0, bytes(key), ULONG(key.size()), 0))) return std::nullopt;
  Sha256Digest out{};
  const bool done = ok(BCryptHashData(hash, bytes(message), ULONG(message.size()), 0)) &&
                    ok(BCryptFinishHash(hash, out.data(), ULONG(out.size()), 0));
  BCryptDestroyHash(hash);
  if (!done) return std::nullopt;
  return out;
}

// Windows offers no such comparison: every byte is read, and the differences
// are gathered where the compiler cannot cut the loop short.
bool sameBytes(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const volatile unsigned char*>(a);
  const auto* y = static_cast<const volatile unsigned char*>(b);
  unsigned char differ = 0;
  for (size_t i = 0; i < n; ++i) differ |= x[i] ^ y[i];
  return differ == 0;
}
