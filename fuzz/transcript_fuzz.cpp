// Feeds arbitrary bytes to the transcript reader as a stream (and to its
// message decoders directly), checking that everything extracted is trimmed,
// non-empty, valid UTF-8 text.
#include <cstddef>
#include <cstdint>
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
void check_text(const std::string& s) {
  check(!s.empty());
  check(vorl::text::trim_space(s).size() == s.size());
  check(vorl::text::to_valid_utf8(s) == s);
}

void check_texts(const std::vector<std::string>& v) {
  for (const std::string& s : v) check_text(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorl::transcript;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  auto r = Parse(in);
  check(r.has_value());  // no line here comes near the length limit
  check_texts(r->Prompts);
  check_texts(r->Text);
  check_texts(r->Thinking);
  (void)r->Prompt();
  (void)r->Reasoning(true);
  std::string u = userText(text);
  if (!u.empty()) check_text(u);
  auto b = assistantBlocks(text);
  check_texts(b.text);
  check_texts(b.thinking);
  return 0;
}
