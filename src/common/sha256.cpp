/*
 * Hashes the whole input in one nettle SHA-256 pass, then appends each of the digest's bytes as
 * two hex digits, giving 64 characters in all.
 */
#include "common/sha256.hpp"

#include <nettle/sha2.h>

#include <array>
#include <cstdint>

#include "common/ascii.hpp"

namespace vorl::sha256 {

std::string hex(std::string_view data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&ctx, digest.size(), digest.data());
  std::string out;
  out.reserve(2 * digest.size());
  for (const std::uint8_t b : digest) ascii::appendHex(out, b, 2);
  return out;
}

}  // namespace vorl::sha256
