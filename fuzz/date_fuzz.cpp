// Reads arbitrary bytes as a date typed for --since or --until. A text
// accepted as a date holds something besides separators, and only ASCII
// letters, digits and the separators of written dates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "search/dates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!vorl::search::readableDate(in)) return 0;
  bool something = false;
  for (const char c : in) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && std::string_view(" \t-:/.,+_@").find(c) == std::string_view::npos) std::abort();
    something = something || letter || digit;
  }
  if (!something) std::abort();
  return 0;
}
