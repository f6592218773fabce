#pragma once
// Reading the output of `git blame --porcelain`: which commit each line of
// the file comes from, grouped by commit.
//
// The porcelain form gives, for each run of lines from one commit, a line
// "<commit> <line in that commit> <line in the file> <lines in the run>",
// then (the first time a commit appears) lines of facts about it ("author
// Ada", "author-time 1765920005", "summary Add retry", "boundary", ...),
// then "filename <path>", then each line of the file after a tab; the
// further lines of a run start with "<commit> <line> <line>" alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vorl::search {

// Lines first..last of the file, counted from 1.
struct LineRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool operator==(const LineRange&) const = default;
};

// A commit and the lines of the file it gave.
struct BlameCommit {
  std::string commit;  // full name; all zeros for lines not committed yet
  std::string author;
  std::string authorMail;
  std::int64_t authorTime = 0;  // Unix seconds
  std::int32_t authorZone = 0;  // seconds east of UTC
  std::string summary;
  bool boundary = false;         // the commit is where the blame stopped looking
  std::vector<LineRange> lines;  // ascending, runs of adjacent lines joined
};

struct Blame {
  // In the order of the first line each commit gave.
  std::vector<BlameCommit> commits;
  std::int64_t lines = 0;  // lines read
  bool hasNul = false;     // a line held a NUL byte (git's sign of a binary file)
};

// Reads the porcelain output. Fails on a malformed input (a line that is
// neither a run's head, a fact nor a file line, line numbers that are not
// positive decimal numbers, a file line before any head), naming the line.
Result<Blame> parseBlame(std::string_view porcelain);

// True when the commit name stands for lines not committed yet.
bool isUncommitted(std::string_view commit);

}  // namespace vorl::search
