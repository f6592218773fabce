#pragma once
// SHA-256 (FIPS 180-4), for names of content that must be the same on every
// machine and in every build.
#include <string>
#include <string_view>

namespace vorl::sha256 {

// The digest of `data` as 64 lower-case hexadecimal digits.
std::string hex(std::string_view data);

}  // namespace vorl::sha256
