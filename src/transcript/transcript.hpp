#pragma once
// Reading a coding agent's session log into the texts a session note needs:
// the prompts the user typed, the assistant's visible text and its thinking
// (or reasoning summaries). Three formats are read, told apart by their
// content, never by the file's name:
//
//   - a Claude Code transcript: JSON Lines, one record per line;
//   - a Codex CLI rollout: JSON Lines of {timestamp, type, payload} records;
//   - a Gemini CLI chat: one JSON object with "messages", or a JSON Lines
//     journal of messages, "$set" updates and "$rewindTo" records;
//   - a GitHub Copilot CLI session: JSON Lines of {type, data, id, parentId}
//     events;
//   - a Cursor agent transcript: JSON Lines of {role, message} records;
//   - an Aider chat history: Markdown, each session under a
//     "# aider chat started at" heading;
//   - OpenCode's SQLite database, or the file tree older versions kept
//     (read by ParsePath, since neither is a stream).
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
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "timeutil/time.hpp"

namespace vorl::transcript {

// The kinds of log, each with the agent label it gives a note.
enum class Format { ClaudeCode, Codex, Gemini, Copilot, Cursor, OpenCode, Aider };
// "claude-code", "codex", "gemini-cli", "copilot-cli", "cursor", "opencode", "aider"
std::string_view agentLabel(Format f);

struct Extract {
  Format Source = Format::ClaudeCode;  // the format the log was read as
  std::string SessionID;              // first non-empty "sessionId" met
  std::vector<std::string> Prompts;   // typed user prompts, trimmed, non-empty
  std::vector<std::string> Text;      // assistant "text" blocks, trimmed, non-empty
  std::vector<std::string> Thinking;  // assistant "thinking" blocks, trimmed, non-empty
  // The times of the session's first and last records, the model that
  // answered last and the working folder the log names; empty when the log
  // does not say.
  std::optional<timeutil::Time> Started;
  std::optional<timeutil::Time> Ended;
  std::string Model;
  std::string Cwd;
  // For a log of many sessions read without a session asked for: no session
  // of the folder asked for was there, and the newest of all was read.
  bool NewestElsewhere = false;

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
    "a Codex CLI rollout (JSON Lines), a Gemini CLI chat (JSON or JSON Lines), "
    "a GitHub Copilot CLI session (JSON Lines), a Cursor agent transcript (JSON Lines), "
    "an Aider chat history (Markdown) or an OpenCode database";

// Which session to read of a log that holds several (an OpenCode database or
// file tree, an Aider history).
struct Choice {
  std::string session;  // the session's id (for Aider, its start as the heading has it); "" for the default
  std::string folder;   // without a session: prefer the newest session whose working folder this is
};

// The same over a file descriptor, read with read(2) until its end; `name`
// is used in read errors ("read NAME: ..."). The descriptor is not closed.
Result<Extract> Parse(int fd, std::string_view name);

// The same over any byte source: `read(buf, n)` fills up to n bytes of buf
// and returns how many, 0 at the end of the input, or an error.
using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t n)>;
Result<Extract> Parse(const ReadFn& read);

// Reads the stream as the given format, without detection (for tests and
// fuzzing of each reader). OpenCode is read from its records' JSON: a
// message object, then its parts, one a line, then a blank line before the
// next message.
Result<Extract> ParseAs(Format f, const ReadFn& read, const Choice& choice = {});

// Reads the session log at `path`: an OpenCode database (told by the SQLite
// header), an OpenCode file tree (its folder, or a session file in it) or a
// file in one of the line formats, told apart as Parse does. Errors name
// the path ("open PATH: ...").
Result<Extract> ParsePath(const std::string& path, const Choice& choice = {});

// Reads an OpenCode database, opened read-only (see opencode.cpp).
Result<Extract> ParseOpenCodeDatabase(const std::string& path, const Choice& choice);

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
