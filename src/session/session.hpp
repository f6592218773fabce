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

// --- Notes of several sessions.
//
// A note holds one or more sessions, each in the JSON form above, one after
// another with a blank line between them: the form git writes when it joins
// two notes (a squash in an interactive rebase, the union merge). A note of
// one session is that session's JSON form alone.

// One session of a note: the record and the exact text of its JSON value as
// the note holds it. Two sessions are identical when their texts are; the
// text is what a rewritten note keeps, so keys this record does not know
// survive.
struct NoteSession {
  Session session;
  std::string text;

  // The session encoded by Marshal.
  static Result<NoteSession> of(Session s);
  bool operator==(const NoteSession& o) const { return text == o.text; }
};

// Decodes a note of one or more JSON values (objects or null) with any white
// space between them; identical sessions count once, in the place of the
// first. When one value does not decode, the note does not either: a note of
// one value fails with Unmarshal's error, a note of several with that error
// after "session N: " (counted from 1, naming the first that fails).
Result<std::vector<NoteSession>> unmarshalNote(std::string_view data);

// The sessions' texts joined by a blank line, with no line feed at the end:
// Marshal's text for a note of one session.
std::string marshalNote(std::span<const NoteSession> note);

// What adding a session to a commit's note did.
enum class AddOutcome : std::uint8_t { Appended, Replaced, Unchanged };

// Adds `s` to `note`: a session identical to one already there changes
// nothing; one with the same non-empty session id and agent as sessions
// already there takes the place of the first of them and the others go (an
// agent that captures its session after every turn keeps one session that
// grows); anything else is appended.
AddOutcome addSession(std::vector<NoteSession>& note, NoteSession s);

// True when the two sessions have the same non-empty session id and the same
// agent: two versions of one agent session.
bool sameAgentSession(const Session& a, const Session& b);

// The union of two notes of one commit, for sharing notes between clones and
// for carrying sessions to another commit. Every session of both sides is
// kept, identical ones once, except where the two sides hold different
// versions of one agent session: then the union keeps the versions that
// both sides hold and those with the latest timestamp of all (several when
// their timestamps are equal). Versions that only one side holds, with none
// on the other, never displace each other (a squash can join two), so
// nothing is lost unless the other side holds a later version of it; and
// the union of the result with either side is the result again. The local
// sessions come first, in their order, a remote version that displaces a
// local one taking its place; the remote's other sessions follow in theirs.
std::vector<NoteSession> unionNotes(std::span<const NoteSession> local, std::span<const NoteSession> remote);

// The union of two stored notes (the bytes as git holds them), with what it
// took from each side.
struct NoteUnion {
  // The note to store, ending in a line feed as git stores notes. When the
  // union holds exactly the remote's sessions it is the remote's note byte
  // for byte, else when it holds exactly the local's it is the local note:
  // clones that have exchanged their notes agree on every byte.
  std::string text;
  bool local = false;   // text is the local note unchanged
  bool remote = false;  // text is the remote note unchanged
  // Sessions in the union that the local note lacked, and that the remote
  // note lacked.
  std::size_t received = 0;
  std::size_t sent = 0;
  // A side whose note does not decode, with the decoding error. The notes
  // are then kept as text: of two notes one of which contains the other
  // (the remote's first) the larger is the union; otherwise the local note,
  // a blank line and the remote note. Nothing of either is lost, and a
  // second union changes nothing. A side without a note (empty text) takes
  // the other's as it is.
  std::optional<Error> localError;
  std::optional<Error> remoteError;
};
NoteUnion unionNoteTexts(std::string_view local, std::string_view remote);

}  // namespace vorl::session
