#pragma once
// The output of `vorl why`: the commits that gave the lines asked about,
// with the lines each gave and the sessions its note holds.
//
// Text, a block per commit in the order of the first line each gave (blocks
// apart by one empty line):
//
//   3f2a9c1b7d4e  2026-12-16  Ada Lovelace  Add retry
//     lines 10-12, 40
//     session: claude-code, 2026-12-16 22:40:05 CET
//       Retry failed requests when the server answers 503
//       and log each retry
//     vorl show 3f2a9c1b7d4e
//
// The heading holds the short commit name, the author date, the author and
// the commit's summary, as git's blame gives them. Then the lines ("line 7"
// for one), then each session: "session:" ("session 2 of 3:" when the note
// holds several), its agent ("-" without one) and its time as `vorl show`
// writes it, and the first kPromptLines lines of its prompt indented by four
// spaces (each cut at kPromptLineChars characters, and a line "…" when more
// follow); last the command that shows the whole note. A commit without a
// session says "no session"; one whose note does not decode says
// "malformed session note: <reason>". A boundary commit (the edge of a
// shallow clone: the history at hand ends there, so the lines are older than
// it and it did not make them) says kBoundaryText instead, and its sessions
// are not given.
// Lines changed in the working tree and
// not committed yet stand in a block of their own: "not committed yet" and
// their lines.
//
// JSON Lines, an object per commit:
//
//   {"commit":"<full name>","author":"Ada Lovelace","author_mail":"<ada@example.com>",
//    "date":"2026-12-16T22:40:05+01:00","summary":"Add retry","boundary":false,
//    "lines":[[10,12],[40,40]],
//    "sessions":[{"index":0,"agent":"claude-code","timestamp":"...","author":"...","prompt":"..."}],
//    "error":null}
//
// "lines" lists runs of lines (first and last, from 1); "sessions" is empty
// for a commit without a note and for a boundary commit; "error" is the reason a note does not decode,
// else null.
#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/blame.hpp"
#include "session/session.hpp"

namespace vorl::search {

inline constexpr std::size_t kPromptLines = 3;
inline constexpr std::size_t kPromptLineChars = 100;

// What the text says of a boundary commit, below its lines.
inline constexpr std::string_view kBoundaryText =
    "boundary: the history at hand ends at this commit (a shallow clone); these lines are older, and no "
    "session is given as their reason";

// What a commit's note holds.
struct NoteSessions {
  std::vector<session::Session> sessions;  // empty for a commit without a note
  std::string error;                       // why the note does not decode; empty when it does
};

// One commit of the answer: the blame's record and its note.
struct WhyCommit {
  BlameCommit blame;
  NoteSessions note;
};

void writeWhyText(std::ostream& out, std::span<const WhyCommit> commits);

// Appends the JSON line of `c` (with its line feed).
void appendWhyJson(std::string& out, const WhyCommit& c);

// The start of a prompt as the text output shows it: its first kPromptLines
// lines, each cut at kPromptLineChars characters (the ellipsis marking a
// cut), and a last line holding the ellipsis alone when more lines follow;
// lines apart by line feeds, bytes that are not UTF-8 replaced.
std::string promptStart(std::string_view prompt);

// "10-12, 40": the runs of lines as the text output writes them.
std::string lineRanges(std::span<const LineRange> ranges);

}  // namespace vorl::search
