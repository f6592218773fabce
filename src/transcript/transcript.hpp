#pragma once
// Reading a Claude Code session transcript (JSON Lines, one object per line)
// into the texts a session note needs: the prompts the user typed, the
// assistant's visible text and its thinking.
//
// The stream is read once, in chunks, line by line; memory holds one line
// buffer (1 MiB, doubling up to 16 MiB) and the extracted strings, never the
// whole transcript. Only the keys "type", "promptSource", "isSidechain",
// "sessionId" and "message" of a line are read; the "message" value stays
// raw and is decoded only for lines that can contribute text, so the large
// tool results that fill most transcripts are validated once and never
// copied.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vorl::transcript {

struct Extract {
  std::string SessionID;              // first non-empty "sessionId" met
  std::vector<std::string> Prompts;   // typed user prompts, trimmed, non-empty
  std::vector<std::string> Text;      // assistant "text" blocks, trimmed, non-empty
  std::vector<std::string> Thinking;  // assistant "thinking" blocks, trimmed, non-empty

  // The prompts joined by a blank line; "" when there are none.
  std::string Prompt() const;

  // The text blocks joined by a blank line; with includeThinking and at least
  // one thinking block, followed by the header "--- thinking ---" and the
  // thinking blocks, joined the same way.
  std::string Reasoning(bool includeThinking) const;
};

// The longest line the reader holds, line feed excluded (a carriage return
// before it counts): one byte less than 16 MiB.
inline constexpr std::size_t kMaxLine = 16 * 1024 * 1024 - 1;

// Reads the stream to its end and extracts what it holds. Fails only on a
// read error of the stream or on a line longer than kMaxLine (an error whose
// text ends in "token too long"); then nothing is returned.
Result<Extract> Parse(std::istream& r);

// The same over a file descriptor, read with read(2) until its end; `name`
// is used in read errors ("read NAME: ..."). The descriptor is not closed.
Result<Extract> Parse(int fd, std::string_view name);

// The same over any byte source: `read(buf, n)` fills up to n bytes of buf
// and returns how many, 0 at the end of the input, or an error.
using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t n)>;
Result<Extract> Parse(const ReadFn& read);

// --- Used inside this module and by its tests.

// The prompt sources that count as prompts the user typed: "typed", "queued".
extern const std::set<std::string, std::less<>> typedSources;

// The trimmed text of a typed user message (a "message" value whose
// "content" is a string), or "".
std::string userText(std::string_view rawMsg);

// The trimmed, non-empty "text" and "thinking" blocks of an assistant
// message, in block order; both empty when the content is not a well-formed
// array of blocks.
struct AssistantBlocks {
  std::vector<std::string> text;
  std::vector<std::string> thinking;
};
AssistantBlocks assistantBlocks(std::string_view rawMsg);

}  // namespace vorl::transcript
