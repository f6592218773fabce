#pragma once
// The session note: the record attached to a commit, and its stored JSON form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "timeutil/time.hpp"

namespace vorl::session {

inline constexpr std::int64_t SchemaVersion = 1;

inline const Error ErrNoPrompt{"session: prompt is required"};

struct Session {
  std::int64_t Version = 0;
  std::string CommitSHA;
  std::string Message;
  std::string Prompt;
  std::string Reasoning;
  std::string TestOutput;
  std::string Feedback;
  std::string Agent;
  std::string Author;
  timeutil::Time Timestamp;  // zero time by default
  std::string DiffStat;
  // The coding agent's own id of the session; a capture of the same session
  // replaces the earlier one on a commit.
  std::string SessionID;
  // What the agent's log tells of the session itself: its first and last
  // records and the model that answered (the last one when it changed).
  // Absent when the log does not say.
  std::optional<timeutil::Time> Started;
  std::optional<timeutil::Time> Ended;
  std::string Model;

  // ErrNoPrompt when Prompt is empty.
  Status Validate() const;
  bool operator==(const Session&) const = default;
};

// The indented JSON form (no trailing line feed).
Result<std::string> Marshal(const Session& s);

// Decodes a stored note of exactly one session.
Result<Session> Unmarshal(std::string_view data);

// --- Notes: sessions and text.
//
// A note holds sessions, each in the JSON form above, one after another with
// a blank line between them: the form git writes when it joins two notes (a
// squash in an interactive rebase, the union merge). A note of one session is
// that session's JSON form alone. A note may also hold text beside its
// sessions: one written with plain `git notes add -m`, a line added by
// `git notes append`, a session that another tool cut short. That text is
// part of the note: it is read, shown, searched and shared like the sessions,
// and never dropped.

// One session of a note: the record and the exact text of its JSON value as
// the note holds it (a rewritten note keeps that text, so keys this record
// does not know survive).
struct NoteSession {
  Session session;
  std::string text;
  // A fingerprint of the value the text holds (see sameMeaning).
  std::uint64_t meaning = 0;

  // The session encoded by Marshal.
  static Result<NoteSession> of(Session s);
  // The session with its stored text (which must be a JSON value, as
  // Marshal writes it), its meaning taken from the text.
  static NoteSession withText(Session s, std::string text);
  // Sessions are the same when their texts hold the same JSON value.
  bool operator==(const NoteSession& o) const;
};

// True when two JSON texts hold the same value: the same members with the
// same values, whatever their white space, line ends, string escapes or the
// order of an object's members. A session written by another tool with CRLF
// line ends is the same session as its copy that git cleaned up.
bool sameMeaning(std::string_view a, std::string_view b);

// A stored note read as its sessions and the text around them.
struct NoteContent {
  // The values that decode as sessions (objects, or null), in order; sessions
  // of the same meaning count once, in the place of the first.
  std::vector<NoteSession> sessions;
  // The rest of the note, line by line in order, each without its line end
  // and trailing white space; "" stands between paragraphs. Empty when the
  // note holds only sessions.
  std::vector<std::string> lines;
  // The first value of the note that looked like a session (a paragraph
  // opening with "{") but did not decode, with the reason; its lines are in
  // `lines`.
  std::optional<Error> problem;

  bool hasText() const { return !lines.empty(); }
  // The text lines joined by line feeds.
  std::string text() const;
};

// Reads a note. Never fails: what is not a session is text. A session starts
// a paragraph (the note's start, a line after a blank line, or the line after
// another session) with "{" and ends at the end of a line. The work spent on
// paragraphs that turn out not to be sessions is bounded by a few times the
// note's size, so a note of many unclosed braces reads in linear time.
NoteContent readNote(std::string_view data);

// What a listing shows of a note, read without decoding the whole of it:
// how many sessions it holds (the same session once, as readNote counts), the first
// `keep` bytes of the first session's decoded prompt, and whether it holds
// text beside its sessions. With `keep` above 0 also the sessions' agent
// labels, each once, in the order they first appear (an empty label left
// out).
struct NoteSummary {
  std::size_t sessions = 0;
  std::string promptStart;
  bool text = false;
  std::vector<std::string> agents{};
};
NoteSummary summarize(std::string_view data, std::size_t keep);

// The note's stored form: the sessions' texts joined by a blank line, then,
// after a blank line, the text lines; no line feed at the end. Marshal's text
// for a note of one session.
std::string writeNote(const NoteContent& note);

// What adding a session to a commit's note did.
enum class AddOutcome : std::uint8_t { Appended, Replaced, Unchanged };

// Adds `s` to `note`: a session of the same meaning as one already there
// changes nothing; one with the same non-empty session id and agent as
// sessions already there takes the place of the first of them and the others
// go (an agent that captures its session after every turn keeps one session
// that grows); anything else is appended.
AddOutcome addSession(std::vector<NoteSession>& note, NoteSession s);

// True when the two sessions have the same non-empty session id and the same
// agent: two versions of one agent session.
bool sameAgentSession(const Session& a, const Session& b);

// The union of the sessions of two notes of one commit, for sharing notes
// between clones and for carrying sessions to another commit. Every session
// of both sides is kept, the same ones once, except where the two sides hold
// different versions of one agent session: then the union keeps the versions
// that both sides hold and those with the latest timestamp of all (several
// when their timestamps are equal). Versions that only one side holds, with
// none on the other, never displace each other (a squash can join two), so
// nothing is lost unless the other side holds a later version of it; and the
// union of the result with either side is the result again. The local
// sessions come first, in their order, a remote version that displaces a
// local one taking its place; the remote's other sessions follow in theirs.
std::vector<NoteSession> unionNotes(std::span<const NoteSession> local, std::span<const NoteSession> remote);

// The union of two whole notes: the sessions as unionNotes joins them, and
// the text lines of both, each line as often as the side that has it more
// often holds it (the local lines in their order, then the remote's lines the
// local text lacks, in theirs; blank lines only from the text they belong
// to).
NoteContent unionContent(const NoteContent& local, const NoteContent& remote);

// True when two notes hold the same sessions (by meaning) and the same text
// lines, whatever their order.
bool sameContent(const NoteContent& a, const NoteContent& b);

// The union of two stored notes (the bytes as git holds them), with what it
// took from each side.
struct NoteUnion {
  // The note to store, ending in a line feed as git stores notes. When the
  // union holds exactly the remote's content it is the remote's note byte for
  // byte, else when it holds exactly the local's it is the local note: clones
  // that have exchanged their notes agree on every byte. A side without a
  // note (empty text) takes the other's as it is.
  std::string text;
  bool local = false;   // text is the local note unchanged
  bool remote = false;  // text is the remote note unchanged
  // Sessions in the union that the local note lacked, and that the remote
  // note lacked; and the same for text lines.
  std::size_t received = 0;
  std::size_t sent = 0;
  std::size_t linesReceived = 0;
  std::size_t linesSent = 0;
  // A side holding a value that looked like a session but did not decode,
  // with the reason; it is joined as text, line by line.
  std::optional<Error> localError;
  std::optional<Error> remoteError;
};
NoteUnion unionNoteTexts(std::string_view local, std::string_view remote);

// --- Taking a session back.
//
// A session taken out of a note leaves a line in the note's text that names
// it by the hash of its content, with who took it and when:
//
//   forgotten session sha256:<64 hex digits> at <RFC 3339 time> by <who>
//
// The line holds nothing of the session's text. Being text, it travels as
// every text line does: the union of two notes keeps it, and a session it
// names is dropped wherever the line stands beside it, so a sync never brings
// a forgotten session back. readNote leaves such sessions out.

struct Removal {
  std::string hash;  // contentHash of the session taken out
  std::string at;    // when, as written (RFC 3339); may be empty
  std::string by;    // who; may be empty
};

// What every removal line starts with.
inline constexpr std::string_view kRemovalMark = "forgotten session sha256:";

// The SHA-256, in hexadecimal, of the canonical form of a session's JSON
// text (no white space, one escaping, members ordered by key): a copy of a
// session with other line ends or spacing has the same hash.
std::string contentHash(std::string_view sessionText);

// The removal a note's text line records; nullopt for any other line.
std::optional<Removal> parseRemoval(std::string_view line);

// The text line that records `r`.
std::string removalLine(const Removal& r);

// Drops from `note` the sessions that a removal line of its text names;
// returns how many.
std::size_t applyRemovals(NoteContent& note);

// The note's text lines without its removal lines (and without the blank
// lines that only separated them): what a reader is shown of its text.
std::vector<std::string> shownLines(const NoteContent& note);

// The shown lines joined by line feeds.
std::string shownText(const NoteContent& note);

}  // namespace vorl::session
