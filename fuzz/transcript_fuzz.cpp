// Feeds arbitrary bytes to the session log reader as a stream: through
// format detection, and to each format's reader directly (FUZZ_FORMAT picks
// one when built as codex_fuzz, gemini_fuzz, copilot_fuzz, cursor_fuzz,
// aider_fuzz or opencode_fuzz; OpenCode's records as message and part
// objects, one a line), and to the Claude Code
// message decoders, checking that everything extracted is trimmed,
// non-empty, valid UTF-8 text, and that only an unknown format fails.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "transcript/transcript.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Non-empty, trimmed (no white space in the Unicode sense at either end) and
// valid UTF-8.
void checkText(const std::string& s) {
  check(!s.empty());
  check(vorl::text::trimSpace(s).size() == s.size());
  check(vorl::text::toValidUtf8(s) == s);
}

void checkTexts(const std::vector<std::string>& v) {
  for (const std::string& s : v) checkText(s);
}

void checkExtract(const vorl::Result<vorl::transcript::Extract>& r) {
  if (!r) {
    // No line here comes near the length limit: only the format can fail.
    check(r.error().message() == vorl::transcript::kUnknownFormat);
    return;
  }
  checkTexts(r->Prompts);
  checkTexts(r->Text);
  checkTexts(r->Thinking);
  (void)r->Prompt();
  (void)r->Reasoning(true);
}

vorl::transcript::ReadFn reader(const std::string& text) {
  return [&text, pos = std::size_t{0}](char* p, std::size_t n) mutable -> vorl::Result<std::size_t> {
    std::size_t k = std::min(n, text.size() - pos);
    std::copy_n(text.data() + pos, k, p);
    pos += k;
    return k;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorl::transcript;
  std::string text(reinterpret_cast<const char*>(data), size);
#ifdef FUZZ_FORMAT
  checkExtract(ParseAs(Format::FUZZ_FORMAT, reader(text)));
  return 0;
#else
  std::istringstream in(text);
  checkExtract(Parse(in));
  checkExtract(ParseAs(Format::ClaudeCode, reader(text)));
  std::string u = userText(text);
  if (!u.empty()) checkText(u);
  auto b = assistantBlocks(text);
  checkTexts(b.text);
  checkTexts(b.thinking);
  return 0;
#endif
}
