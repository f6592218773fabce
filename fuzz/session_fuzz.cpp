// Decodes arbitrary bytes as a session note. Whatever decodes must encode
// (when its timestamp is writable) and decode again to an equal record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto first = vorl::session::Unmarshal(in);
  if (!first) return 0;
  const auto text = vorl::session::Marshal(*first);
  if (!text) return 0;  // a timestamp outside years 0..9999 in its zone
  const auto second = vorl::session::Unmarshal(*text);
  if (!second || !(*second == *first)) std::abort();
  const auto again = vorl::session::Marshal(*second);
  if (!again || *again != *text) std::abort();
  return 0;
}
