#pragma once
// HMAC-SHA256 (RFC 2104 with SHA-256) from the system's cryptography: OpenSSL
// on POSIX, CNG (BCrypt) on Windows.
//
// Thread rule: no state; any thread, several at once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

using Sha256Digest = std::array<uint8_t, 32>;

// The HMAC of `message` under `key` (any length, empty included); nothing
// when the system's cryptography fails.
std::optional<Sha256Digest> hmacSha256(std::string_view key, std::string_view message);

// Whether the n bytes at a and b are the same, in a time that does not tell
// where they differ (for comparing a proof with the one expected).
bool sameBytes(const void* a, const void* b, size_t n);
