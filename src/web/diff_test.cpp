/*
 * Tests the reader of `git show` text and the page built from it. One sample commit covers files,
 * hunks, line numbers, quoted paths, and binary, deleted and mode-only files. Other cases feed the
 * same text in pieces, push past each limit, read a merge's combined diff and unquote paths. The
 * last test renders the sample and a cut diff and looks for exact HTML fragments. A Parser only
 * hands over its Diff from finish, so `parse` feeds once and then finishes.
 */
#include "web/diff.hpp"

#include <gtest/gtest.h>

#include <string>

#include "web/diff_view.hpp"
#include "web/html.hpp"

namespace vorl::web::diff {
namespace {

// A commit as `git show` displays it: a change with two hunks, a rename with
// a change, a new file whose name git quoted, a binary file, a deleted file
// and a mode change; a removed line that reads like a file header stays in
// its hunk.
constexpr std::string_view kShow =
    "commit 0123456789abcdef0123456789abcdef01234567\n"
    "Author: Ann <ann@example.com>\n"
    "Date:   Wed May 1 10:00:00 2024 +0000\n"
    "\n"
    "    Add retry\n"
    "\n"
    "diff --git a/src/net.c b/src/net.c\n"
    "index 1111111..2222222 100644\n"
    "--- a/src/net.c\n"
    "+++ b/src/net.c\n"
    "@@ -1,3 +1,4 @@ int main\n"
    " one\n"
    "-two\n"
    "+zwei\n"
    "+drei\n"
    " four\n"
    "@@ -10 +11 @@\n"
    "--- a/not/a/header\n"
    "+ten\n"
    "\\ No newline at end of file\n"
    "diff --git a/old name.txt b/new name.txt\n"
    "similarity index 90%\n"
    "rename from old name.txt\n"
    "rename to new name.txt\n"
    "index 3333333..4444444 100644\n"
    "--- a/old name.txt\n"
    "+++ b/new name.txt\n"
    "@@ -1 +1 @@\n"
    "-a\n"
    "+b\n"
    "diff --git \"a/t\\303\\251st\\\"q\" \"b/t\\303\\251st\\\"q\"\n"
    "new file mode 100644\n"
    "index 0000000..5555555\n"
    "--- /dev/null\n"
    "+++ \"b/t\\303\\251st\\\"q\"\n"
    "@@ -0,0 +1,2 @@\n"
    "+x\n"
    "+\n"
    "diff --git a/img.png b/img.png\n"
    "new file mode 100644\n"
    "index 0000000..6666666\n"
    "Binary files /dev/null and b/img.png differ\n"
    "diff --git a/gone.txt b/gone.txt\n"
    "deleted file mode 100644\n"
    "index 7777777..0000000\n"
    "--- a/gone.txt\n"
    "+++ /dev/null\n"
    "@@ -1 +0,0 @@\n"
    "-bye\n"
    "diff --git a/run.sh b/run.sh\n"
    "old mode 100644\n"
    "new mode 100755\n";

// The whole text goes in as a single piece. finish must follow the last feed, since it also ends a
// last line that lacks a line feed.
Diff parse(std::string_view text, Limits limits = {}) {
  Parser p(limits);
  p.feed(text);
  return p.finish();
}

TEST(DiffParser, FilesHunksAndLineNumbers) {
  const Diff d = parse(kShow);
  // The head runs up to, but not including, the first "diff --git" line, so the blank line after
  // the message belongs to it.
  EXPECT_EQ(d.head,
            "commit 0123456789abcdef0123456789abcdef01234567\nAuthor: Ann <ann@example.com>\n"
            "Date:   Wed May 1 10:00:00 2024 +0000\n\n    Add retry\n\n");
  ASSERT_EQ(d.files.size(), 6u);
  EXPECT_FALSE(d.cut());

  const File& net = d.files[0];
  EXPECT_EQ(net.oldPath, "src/net.c");
  EXPECT_EQ(net.newPath, "src/net.c");
  EXPECT_EQ(net.added, 3u);
  EXPECT_EQ(net.removed, 2u);
  ASSERT_EQ(net.hunks.size(), 2u);
  EXPECT_EQ(net.hunks[0].header, "@@ -1,3 +1,4 @@ int main");
  struct Want {
    Kind kind;
    std::uint32_t oldNo, newNo;
    std::string_view text;
  };
  // Traced from "@@ -1,3 +1,4 @@": both counters start at 1. A context line takes and advances
  // both, a removed line only the old, an added line only the new. So "four" ends as old 3, new 4.
  const Want first[] = {{Kind::Context, 1, 1, "one"},
                        {Kind::Removed, 2, 0, "two"},
                        {Kind::Added, 0, 2, "zwei"},
                        {Kind::Added, 0, 3, "drei"},
                        {Kind::Context, 3, 4, "four"}};
  ASSERT_EQ(net.hunks[0].lines.size(), std::size(first));
  for (std::size_t i = 0; i < std::size(first); ++i) {
    const Line& l = net.hunks[0].lines[i];
    EXPECT_EQ(l.kind, first[i].kind) << i;
    EXPECT_EQ(l.oldNo, first[i].oldNo) << i;
    EXPECT_EQ(l.newNo, first[i].newNo) << i;
    EXPECT_EQ(l.text, first[i].text) << i;
  }
  const auto& second = net.hunks[1].lines;
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].kind, Kind::Removed);
  // Inside a hunk, "--- a/not/a/header" is a removed line and not a file header. Only its first
  // marker column is stripped, which leaves "-- a/not/a/header" as its text.
  EXPECT_EQ(second[0].text, "-- a/not/a/header");
  // A hunk header without counts ("-10 +11") still sets the start numbers to 10 and 11.
  EXPECT_EQ(second[0].oldNo, 10u);
  EXPECT_EQ(second[1].newNo, 11u);
  EXPECT_EQ(second[2].kind, Kind::Note);

  const File& renamed = d.files[1];
  EXPECT_TRUE(renamed.renamed);
  EXPECT_EQ(renamed.oldPath, "old name.txt");
  EXPECT_EQ(renamed.newPath, "new name.txt");
  EXPECT_EQ(renamed.added, 1u);

  const File& quoted = d.files[2];
  // "--- /dev/null" on a new file leaves oldPath empty. The quoted name is unquoted into raw
  // bytes, with its escaped quote restored.
  EXPECT_EQ(quoted.oldPath, "");
  EXPECT_EQ(quoted.newPath, "t\xC3\xA9st\"q");
  EXPECT_EQ(quoted.added, 2u);
  // A "+" with nothing after the marker is kept as a line with empty text, not dropped.
  EXPECT_EQ(quoted.hunks[0].lines[1].text, "");

  EXPECT_TRUE(d.files[3].binary);
  EXPECT_EQ(d.files[3].path(), "img.png");
  // A binary file has no ---/+++ lines, yet its new-file status still leaves oldPath empty, and
  // path() uses newPath.
  EXPECT_EQ(d.files[3].oldPath, "");

  // For the deleted file, newPath is empty and path() falls back to oldPath.
  EXPECT_EQ(d.files[4].newPath, "");
  EXPECT_EQ(d.files[4].path(), "gone.txt");
  EXPECT_EQ(d.files[4].removed, 1u);

  EXPECT_EQ(d.files[5].path(), "run.sh");
  // A file with only mode lines has no hunks; those lines are kept, in order, in extended.
  EXPECT_EQ(d.files[5].extended, (std::vector<std::string>{"old mode 100644", "new mode 100755"}));
  // 13 = 5 + 3 in src/net.c (the note included), 2 in the rename, 2 in the new file and 1 in the
  // deleted one.
  EXPECT_EQ(d.lines, 13u);
  EXPECT_EQ(d.kept, d.lines);
  EXPECT_EQ(d.bytes, kShow.size());
}

// The text may arrive split anywhere, and the last line may lack its line
// feed: the result is the same.
TEST(DiffParser, PiecesSplitAnywhere) {
  // An extra file is appended whose last line, "+z", has no line feed, so finish has to end it.
  const std::string text = std::string(kShow) + "diff --git a/z b/z\n--- a/z\n+++ b/z\n@@ -1 +1 @@\n-y\n+z";
  const Diff whole = parse(text);
  // A step of 1 splits every line at each byte, inside markers and escapes too; a step of 64
  // splits at arbitrary points across several lines.
  for (std::size_t step : {1u, 2u, 7u, 64u}) {
    Parser p;
    for (std::size_t i = 0; i < text.size(); i += step) p.feed(std::string_view(text).substr(i, step));
    const Diff d = p.finish();
    ASSERT_EQ(d.files.size(), whole.files.size()) << step;
    EXPECT_EQ(d.head, whole.head);
    for (std::size_t f = 0; f < d.files.size(); ++f) {
      EXPECT_EQ(d.files[f].path(), whole.files[f].path()) << step;
      EXPECT_EQ(d.files[f].added, whole.files[f].added) << step;
      ASSERT_EQ(d.files[f].hunks.size(), whole.files[f].hunks.size()) << step;
      for (std::size_t k = 0; k < d.files[f].hunks.size(); ++k) {
        const auto& a = d.files[f].hunks[k].lines;
        const auto& b = whole.files[f].hunks[k].lines;
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].text, b[i].text);
      }
    }
    // Shows that the unterminated last line survives every split.
    EXPECT_EQ(d.files.back().hunks[0].lines.back().text, "z");
  }
}

// Builds a new-file diff of `lines` added lines, each a '+' followed by `width` x's, under a hunk
// header that claims that count.
std::string bigFile(std::string_view name, std::size_t lines, std::size_t width) {
  std::string s = "diff --git a/" + std::string(name) + " b/" + std::string(name) +
                  "\nnew file mode 100644\n--- /dev/null\n+++ b/" + std::string(name) + "\n@@ -0,0 +1," +
                  std::to_string(lines) + " @@\n";
  for (std::size_t i = 0; i < lines; ++i) s += "+" + std::string(width, 'x') + "\n";
  return s;
}

// Past its limits the reader counts and keeps nothing more: a file's lines
// past the file limit, every line past the byte limit, files past the file
// count, and the end of a long line.
TEST(DiffParser, LimitsKeepMemoryBounded) {
  // With these limits, big.csv reaches fileLines at 100 of its 5000 lines, and small's 200-byte
  // lines are cut to 50. huge's 40-byte lines reach the 10 KiB byte limit partway through. more1
  // and more2 come after files = 3 and are only counted.
  const Limits limits{.bytes = 10 * 1024, .fileLines = 100, .files = 3, .lineBytes = 50};
  // A large file, a small one after it (still shown), one that passes the
  // byte limit, and two past the file count.
  const std::string text = "commit x\n\n" + bigFile("big.csv", 5000, 10) + bigFile("small", 2, 200) +
                           bigFile("huge", 5000, 40) + bigFile("more1", 3, 1) + bigFile("more2", 4, 1);
  const Diff d = parse(text, limits);
  ASSERT_EQ(d.files.size(), 3u);
  EXPECT_EQ(d.files[0].lines, 5000u);
  EXPECT_EQ(d.files[0].added, 5000u);
  EXPECT_EQ(d.files[0].kept, 100u);
  EXPECT_TRUE(d.files[0].cut());
  EXPECT_FALSE(d.files[1].cut());
  // Here a line is cut, not the file: both lines fit under fileLines, and each is trimmed to
  // lineBytes = 50.
  EXPECT_TRUE(d.files[1].hunks[0].lines[0].cut);
  EXPECT_EQ(d.files[1].hunks[0].lines[0].text.size(), 50u);
  EXPECT_TRUE(d.bytesCut);
  // huge keeps some lines before the byte budget runs out, fewer than its 100-line cap, yet all
  // 5000 of its lines are still counted.
  EXPECT_GT(d.files[2].kept, 0u);
  EXPECT_LT(d.files[2].kept, 100u);
  EXPECT_EQ(d.files[2].added, 5000u);
  EXPECT_EQ(d.filesLeftOut, 2u);
  // 7 = more1's 3 added lines + more2's 4.
  EXPECT_EQ(d.addedLeftOut, 7u);
  EXPECT_TRUE(d.cut());
  EXPECT_EQ(d.bytes, text.size());
  std::size_t kept = 0;
  for (const auto& f : d.files) {
    for (const auto& h : f.hunks) {
      // Each kept line is charged its text plus the size of its Line record, and the test requires
      // that sum to fit within limits.bytes.
      for (const auto& l : h.lines) kept += l.text.size() + sizeof(Line);
    }
  }
  EXPECT_LE(kept, limits.bytes);

  // One line longer than any piece: kept to its limit, marked cut.
  Parser p(limits);
  // The hunk line starts here, and its 100 000 bytes arrive over the next 100 pieces; only the
  // first 50 may be kept.
  p.feed("diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n+");
  for (int i = 0; i < 100; ++i) p.feed(std::string(1000, 'y'));
  p.feed("\n");
  const Diff one = p.finish();
  ASSERT_EQ(one.files.size(), 1u);
  EXPECT_EQ(one.files[0].hunks[0].lines[0].text, std::string(50, 'y'));
  EXPECT_TRUE(one.files[0].hunks[0].lines[0].cut);
}

TEST(DiffParser, CombinedDiffOfAMerge) {
  const Diff d = parse(
      "commit m\nMerge: a b\n\ndiff --cc file.txt\nindex 1,2..3\n--- a/file.txt\n+++ b/file.txt\n"
      "@@@ -1,2 -1,2 +1,3 @@@\n  same\n- ours\n +theirs\n++both\n");
  ASSERT_EQ(d.files.size(), 1u);
  const File& f = d.files[0];
  EXPECT_TRUE(f.combined);
  EXPECT_EQ(f.path(), "file.txt");
  ASSERT_EQ(f.hunks.size(), 1u);
  const auto& l = f.hunks[0].lines;
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].kind, Kind::Context);
  EXPECT_EQ(l[0].newNo, 1u);
  EXPECT_EQ(l[1].kind, Kind::Removed);
  EXPECT_EQ(l[2].kind, Kind::Added);
  EXPECT_EQ(l[2].text, "theirs");
  EXPECT_EQ(l[3].newNo, 3u);
}

TEST(DiffParser, UnquotePath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"\"a\\tb\"", "a\tb"},
      {"\"\\303\\251\"", "\xC3\xA9"},
      {"\"back\\\\slash\"", "back\\slash"},
      {"\"q\\\"\"", "q\""},
      {"\"\\9x\"", "9x"},
      {"\"", "\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unquotePath(in), want) << in;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The page's diff: a header per file with its anchor and counts, numbered
// lines marked by class, binary files named, text escaped, and what was left
// out said with the ways to see it.
TEST(DiffView, FilesLinesAndCuts) {
  const std::string sha = "0123456789abcdef0123456789abcdef01234567";
  // writePage wraps writeDiff in a full page, so the fragments below include the page's
  // indentation.
  std::string out = writePage([&](Html& h) { writeDiff(h, parse(kShow), sha); }).html();
  // With six files the total is above 1, so the files list is written.
  EXPECT_TRUE(has(out, "<nav class=\"files\" aria-label=\"files changed\">\n        <p>6 files changed</p>")) << out;
  // The second file's anchor is file-2 (index + 1), and a rename shows both names followed by the
  // status span.
  EXPECT_TRUE(has(out,
                  "<section class=\"file\" id=\"file-2\">\n        <h3 class=\"file-head\"><a href=\"#file-2\">"
                  "old name.txt \xE2\x86\x92 new name.txt</a> <span class=\"file-status\">renamed</span>"))
      << out;
  // A removed line gets an empty new-number cell, because its newNo is 0.
  EXPECT_TRUE(
      has(out, "<tr class=\"del\"><td class=\"ln\">2</td><td class=\"ln\"></td><td class=\"code\">two</td></tr>"));
  // A line of the new file leads to why it is there.
  const std::string why = "<a href=\"/why?commit=" + sha + "&amp;path=src/net.c&amp;line=";
  EXPECT_TRUE(has(out, "<tr class=\"add\"><td class=\"ln\"></td><td class=\"ln\">" + why +
                           "2\" aria-label=\"why line 2\">2</a></td><td class=\"code\">zwei</td>"))
      << out;
  EXPECT_TRUE(has(out, "<tr class=\"ctx\"><td class=\"ln\">1</td><td class=\"ln\">" + why +
                           "1\" aria-label=\"why line 1\">1</a></td><td class=\"code\">one</td>"));
  // The quote in the unquoted path is written as &#34;, and a new file gets the added status.
  EXPECT_TRUE(has(out, "t\xC3\xA9st&#34;q</a> <span class=\"file-status\">added</span>"));
  EXPECT_TRUE(has(out, "<p class=\"file-note\">Binary file, not shown.</p>"));
  // A mode-only file has neither hunks nor lines, so its extended lines are listed after "No lines
  // changed".
  EXPECT_TRUE(has(out, "<p class=\"file-note\">No lines changed; old mode 100644; new mode 100755.</p>"));
  EXPECT_FALSE(has(out, "class=\"cut\""));

  // 4000 lines against fileLines = 3000 leaves 1000 out. The second file's name tests escaping in
  // both the list and the section header.
  const std::string big = "commit x\n\n" + bigFile("data.csv", 4000, 3) + bigFile("<b>.txt", 1, 1);
  out = writePage([&](Html& h) { writeDiff(h, parse(big, {.bytes = 1 << 20, .fileLines = 3000}), sha); }).html();
  // kept (3000) is not below fileLines, so the note names the per-file limit. The command uses
  // only the first 12 characters of the commit.
  EXPECT_TRUE(has(out,
                  "<p class=\"cut\">The last 1000 lines of this file's diff are left out: the page shows a "
                  "file's first 3000 lines. See it whole with <code>vorl show 0123456789ab</code> or in the "
                  "<a href=\"/commit/" +
                      sha + ".diff\">raw diff</a>.</p>"))
      << out;
  EXPECT_TRUE(has(out, "<a href=\"#file-2\">&lt;b&gt;.txt</a>"));
  // A file is cut, so d.cut() is true and the top note states the diff's size.
  EXPECT_TRUE(has(out, "<p class=\"cut\">This diff is "));
}

}  // namespace
}  // namespace vorl::web::diff
