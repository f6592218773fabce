/*
 * Turns git blame porcelain text into a Blame, with one BlameCommit per distinct commit name in
 * the order each first appears. Lines are read one at a time. A head line picks the current commit
 * and a pending file line, and the next tab line files that line under that commit. Every other
 * line is a fact about the current commit. A malformed line stops the parse with an error naming
 * its 1-based number.
 */
#include "search/blame.hpp"

#include <optional>
#include <unordered_map>

namespace vorl::search {

namespace {

// Only lowercase hex names of exactly 40 or 64 characters pass, so uppercase or shortened names
// fail.
bool isCommitName(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A decimal number without sign, of at most 18 digits (so it fits).
std::optional<std::int64_t> number(std::string_view s) {
  // At most 18 digits keep the value below 10^18, so the loop cannot overflow int64_t.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "+hhmm" or "-hhmm" as seconds east of UTC.
std::optional<std::int32_t> zoneOffset(std::string_view s) {
  if (s.size() != 5 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  const auto hhmm = number(s.substr(1));
  if (!hhmm) return std::nullopt;
  // For "-0130", 130 / 100 = 1 hour and 130 % 100 = 30 minutes give 5400 seconds, returned as
  // -5400.
  const auto seconds = static_cast<std::int32_t>((*hhmm / 100) * 3600 + (*hhmm % 100) * 60);
  return s[0] == '-' ? -seconds : seconds;
}

// The words of a head line: the commit and two or three numbers.
struct Head {
  std::string_view commit;
  std::int64_t finalLine = 0;
};

std::optional<Head> head(std::string_view line) {
  const std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos || !isCommitName(line.substr(0, sp))) return std::nullopt;
  Head h{line.substr(0, sp)};
  std::string_view rest = line.substr(sp + 1);
  std::int64_t values[3] = {0, 0, 0};
  int n = 0;
  while (true) {
    const std::size_t next = rest.find(' ');
    if (n == 3) return std::nullopt;
    const auto v = number(rest.substr(0, next));
    // Zero and signed numbers are refused, so such a line is not a head and falls through to the
    // fact branch. The count is tested before each word is read, so a fourth number does the same.
    if (!v || *v == 0) return std::nullopt;
    values[n++] = *v;
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  if (n < 2) return std::nullopt;
  // The second number is the line in the final file. A third number, if present, must be positive
  // but is not kept.
  h.finalLine = values[1];
  return h;
}

Error badLine(std::int64_t lineNo, std::string_view why) {
  return Error("blame output line " + std::to_string(lineNo) + ": " + std::string(why));
}

}  // namespace

bool isUncommitted(std::string_view commit) {
  // The empty name is excluded because find_first_not_of on it also returns npos.
  return !commit.empty() && commit.find_first_not_of('0') == std::string_view::npos;
}

Result<Blame> parseBlame(std::string_view porcelain) {
  Blame out;
  std::unordered_map<std::string_view, std::size_t> index;  // commit name -> place in out.commits
  std::optional<std::size_t> current;                       // the commit of the pending head
  std::int64_t pendingLine = 0;                             // its line in the file; 0 once that line came
  // Each head must give a line strictly above lastLine. This keeps every commit's ranges ascending
  // and lets the join below look only at the last range.
  std::int64_t lastLine = 0;
  std::int64_t lineNo = 0;

  while (!porcelain.empty()) {
    const std::size_t nl = porcelain.find('\n');
    const std::string_view line = porcelain.substr(0, nl);
    porcelain.remove_prefix(nl == std::string_view::npos ? porcelain.size() : nl + 1);
    ++lineNo;

    if (!line.empty() && line[0] == '\t') {
      if (pendingLine == 0) return fail(badLine(lineNo, "a line of the file without a commit before it"));
      if (line.find('\0') != std::string_view::npos) out.hasNul = true;
      BlameCommit& c = out.commits[*current];
      if (!c.lines.empty() && c.lines.back().last + 1 == pendingLine) {
        c.lines.back().last = pendingLine;
      } else {
        c.lines.push_back({pendingLine, pendingLine});
      }
      lastLine = pendingLine;
      pendingLine = 0;
      ++out.lines;
      continue;
    }

    if (const auto h = head(line)) {
      if (pendingLine != 0) return fail(badLine(lineNo, "a commit without its line of the file"));
      if (h->finalLine <= lastLine) return fail(badLine(lineNo, "line numbers out of order"));
      // try_emplace gives a name the next index only on its first appearance. Its key is a view
      // into the input text.
      auto [it, added] = index.try_emplace(h->commit, out.commits.size());
      if (added) {
        out.commits.emplace_back();
        out.commits.back().commit = h->commit;
      }
      current = it->second;
      pendingLine = h->finalLine;
      continue;
    }

    if (!current) return fail(badLine(lineNo, "expected a commit name"));
    BlameCommit& c = out.commits[*current];
    const std::size_t sp = line.find(' ');
    const std::string_view key = line.substr(0, sp);
    const std::string_view value = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (key == "author") {
      c.author = value;
    } else if (key == "author-mail") {
      c.authorMail = value;
    } else if (key == "author-time") {
      const auto t = number(value);
      if (!t) return fail(badLine(lineNo, "author-time is not a number"));
      c.authorTime = *t;
    } else if (key == "author-tz") {
      const auto z = zoneOffset(value);
      if (!z) return fail(badLine(lineNo, "author-tz is not an offset"));
      c.authorZone = *z;
    } else if (key == "summary") {
      c.summary = value;
    } else if (key == "boundary") {
      c.boundary = true;
    } else if (key.empty()) {
      // A line that starts with a space also has an empty key and is refused here.
      return fail(badLine(lineNo, "empty line"));
    }
    // Other facts (committer, previous, filename, ...) are not needed.
  }
  // A head on the last line has no file line after it, so the error names the last line read.
  if (pendingLine != 0) return fail(badLine(lineNo, "a commit without its line of the file"));
  return out;
}

}  // namespace vorl::search
