#pragma once
// Reading a coding agent's session log into the texts a session note needs:
// the prompts the user typed, the assistant's visible text and its thinking
// (or reasoning summaries). Three formats are read, told apart by their
// content, never by the file's name:
//
//   - a Claude Code transcript: JSON Lines, one record per line;
//   - a Codex CLI rollout: JSON Lines of {timestamp, type, payload} records;
//   - a Gemini CLI chat: one JSON object with "messages", or a JSON Lines
//     journal of messages, "$set" updates and "$rewindTo" records.
//
// The line formats are read once, in chunks, line by line; memory holds one
// line buffer (1 MiB, doubling up to 16 MiB) and the extracted strings, never
// the whole log. Values stay raw and are decoded only where they can
// contribute text, so the large tool results that fill most logs are
// validated once and never copied. A Gemini chat in the single-object form
// is read the same way one message at a time, so memory holds the message
// being read, never the whole document.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vorl::transcript {

// The kinds of log, each with the agent label it gives a note.
enum class Format { ClaudeCode, Codex, Gemini };
std::string_view agentLabel(Format f);  // "claude-code", "codex", "gemini-cli"

struct Extract {
  Format Source = Format::ClaudeCode;  // the format the log was read as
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

// Reads the stream to its end and extracts what it holds. Fails on a read
// error of the stream, on a line longer than kMaxLine (an error whose text
// ends in "token too long"), and on a log in none of the known formats
// (kUnknownFormat); then nothing is returned. An empty stream, or one of
// blank lines, reads as an empty Claude Code transcript.
Result<Extract> Parse(std::istream& r);

inline constexpr std::string_view kUnknownFormat =
    "not a known session log: expected a Claude Code transcript (JSON Lines), "
    "a Codex CLI rollout (JSON Lines) or a Gemini CLI chat (JSON or JSON Lines)";

// The same over a file descriptor, read with read(2) until its end; `name`
// is used in read errors ("read NAME: ..."). The descriptor is not closed.
Result<Extract> Parse(int fd, std::string_view name);

// The same over any byte source: `read(buf, n)` fills up to n bytes of buf
// and returns how many, 0 at the end of the input, or an error.
using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t n)>;
Result<Extract> Parse(const ReadFn& read);

// Reads the stream as the given format, without detection (for tests and
// fuzzing of each reader).
Result<Extract> ParseAs(Format f, const ReadFn& read);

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
