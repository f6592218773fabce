// Checks arbitrary bytes as a date given to `vorl search --since` or the MCP
// tool's since: the check never fails to answer, a text it refuses is named
// in its message, and a text it takes is made only of what a date holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "search/date.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto checked = vorl::search::checkDate(in);
  if (!checked) {
    if (checked.error().message().rfind("not a date: ", 0) != 0) std::abort();
    return 0;
  }
  for (const char c : in) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && std::string_view(" \t\n\r\f\v,.:-+/@").find(c) == std::string_view::npos) std::abort();
  }
  return 0;
}
