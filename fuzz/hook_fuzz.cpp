// Decodes arbitrary bytes as Claude Code hook input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/hook_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto h = vorl::cli::decodeHookInput(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!h) (void)h.error().message();
  return 0;
}
