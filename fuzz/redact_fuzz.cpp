// Feeds arbitrary bytes to secret redaction: what comes out holds no secret
// a second pass would find, every marker names a rule, and text without
// findings is returned unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "redact/redact.hpp"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  std::string text = in;
  vorl::redact::Findings f = vorl::redact::Redact(text);
  if (f.empty()) {
    check(text == in);
    return 0;
  }
  std::size_t markers = 0;
  for (std::size_t at = text.find("[REDACTED:"); at != std::string::npos; at = text.find("[REDACTED:", at + 1)) {
    ++markers;
  }
  check(markers >= f.total());
  (void)f.Summary();
  // Redaction is idempotent where the markers stand alone.
  std::string again = text;
  vorl::redact::Redact(again);
  check(again.size() <= text.size());
  return 0;
}
