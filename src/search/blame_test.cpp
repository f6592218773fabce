/*
 * Tests parseBlame on hand-written porcelain text. It checks how lines group into ranges per
 * commit, which facts are kept, SHA-256 names, the all-zero uncommitted name, NUL detection, and
 * the exact message for each kind of malformed line.
 */
#include "search/blame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl::search {
namespace {

// These are valid 40-character lowercase hex names, used as commit names throughout.
const std::string kA = "480033841a97abffa95451810fa4b1426256360f";
const std::string kB = "ae1af9f9da879a5b8362774b24f1d3da3d6731a8";

// git blame --porcelain of a file of five lines: lines 1, 3 and 5 from the
// first commit (a boundary: the history's root), 2 and 4 from the second.
const std::string kPorcelain = kA +
                               " 1 1 1\n"
                               "author A\n"
                               "author-mail <a@x>\n"
                               "author-time 1797518412\n"
                               "author-tz +0000\n"
                               "committer A\n"
                               "committer-mail <a@x>\n"
                               "committer-time 1797518412\n"
                               "committer-tz +0000\n"
                               "summary one\n"
                               "boundary\n"
                               "filename f\n"
                               "\ta\n" +
                               kB +
                               " 2 2 1\n"
                               "author Bo Z\n"
                               "author-mail <b@x>\n"
                               "author-time 1797518413\n"
                               "author-tz -0130\n"
                               "committer Bo Z\n"
                               "committer-mail <b@x>\n"
                               "committer-time 1797518413\n"
                               "committer-tz +0000\n"
                               "summary two: the summary\n"
                               "previous " +
                               kA +
                               " f\n"
                               "filename f\n"
                               "\tB\n" +
                               kA + " 2 3 3\n\tc\n" + kB + " 3 4\n\td\n" + kA + " 4 5\n\t\n";

TEST(ParseBlame, GroupsLinesByCommit) {
  auto b = parseBlame(kPorcelain);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  // The last file line is a bare tab, an empty line of the file, and it still counts.
  EXPECT_EQ(b->lines, 5);
  EXPECT_FALSE(b->hasNul);
  ASSERT_EQ(b->commits.size(), 2u);
  const BlameCommit& a = b->commits[0];
  EXPECT_EQ(a.commit, kA);
  EXPECT_EQ(a.author, "A");
  EXPECT_EQ(a.authorMail, "<a@x>");
  EXPECT_EQ(a.authorTime, 1797518412);
  EXPECT_EQ(a.authorZone, 0);
  EXPECT_EQ(a.summary, "one");
  EXPECT_TRUE(a.boundary);
  EXPECT_EQ(a.lines, (std::vector<LineRange>{{1, 1}, {3, 3}, {5, 5}}));
  const BlameCommit& bz = b->commits[1];
  EXPECT_EQ(bz.author, "Bo Z");
  // An author-tz of -0130 is 1 hour 30 minutes west: -(3600 + 1800) = -5400.
  EXPECT_EQ(bz.authorZone, -5400);
  EXPECT_EQ(bz.summary, "two: the summary");
  // This commit has no boundary fact, and its previous and committer facts are ignored.
  EXPECT_FALSE(bz.boundary);
  EXPECT_EQ(bz.lines, (std::vector<LineRange>{{2, 2}, {4, 4}}));
}

TEST(ParseBlame, JoinsAdjacentLinesAndReadsSha256Names) {
  const std::string c(64, 'c');
  const std::string text = c + " 1 7 2\nauthor C\nsummary s\nfilename f\n\tx\n" + c + " 2 8\n\ty\n" + c +
                           " 5 10 1\n\tz\n" + std::string(40, '0') + " 1 11 1\nauthor Not Committed Yet\n\tz";
  auto b = parseBlame(text);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  ASSERT_EQ(b->commits.size(), 2u);
  EXPECT_EQ(b->commits[0].lines, (std::vector<LineRange>{{7, 8}, {10, 10}}));
  EXPECT_TRUE(isUncommitted(b->commits[1].commit));
  EXPECT_FALSE(isUncommitted(c));
  // Four file lines were read: x, y and two lines of z, the last one under the all-zero commit.
  EXPECT_EQ(b->lines, 4);
}

TEST(ParseBlame, ReportsNULBytes) {
  std::string withNul = kA + " 1 1 1\n\tx";
  // The NUL is appended with push_back because a string literal would be cut at it when added to a
  // std::string.
  withNul.push_back('\0');
  withNul += "y\n";
  auto b = parseBlame(withNul);
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->hasNul);
}

TEST(ParseBlame, RefusesMalformedInput) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"\tline\n", "blame output line 1: a line of the file without a commit before it"},
      {"author A\n", "blame output line 1: expected a commit name"},
      {kA + " 1 1 1\n" + kA + " 2 2\n", "blame output line 2: a commit without its line of the file"},
      {kA + " 1 1 1\n", "blame output line 1: a commit without its line of the file"},
      {kA + " 1 2 1\n\tx\n" + kA + " 1 2\n\ty\n", "blame output line 3: line numbers out of order"},
      {kA + " 1 1 1\nauthor-time soon\n\tx\n", "blame output line 2: author-time is not a number"},
      {kA + " 1 1 1\nauthor-tz 0100\n\tx\n", "blame output line 2: author-tz is not an offset"},
      {kA + " 1 1 1\n\n\tx\n", "blame output line 2: empty line"},
      // Not a head: a line number of 0, a sign, too many numbers, a short name.
      {kA + " 0 1 1\n\tx\n", "blame output line 1: expected a commit name"},
      {kA + " 1 +1 1\n\tx\n", "blame output line 1: expected a commit name"},
      {kA + " 1 1 1 1\n\tx\n", "blame output line 1: expected a commit name"},
      {kA.substr(1) + " 1 1 1\n\tx\n", "blame output line 1: expected a commit name"},
      {"ABCDEF" + kA.substr(6) + " 1 1 1\n\tx\n", "blame output line 1: expected a commit name"},
  };
  for (const auto& c : cases) {
    auto b = parseBlame(c.text);
    ASSERT_FALSE(b.has_value()) << c.text;
    EXPECT_EQ(b.error().message(), c.want) << c.text;
  }
  // Nothing at all is an empty blame.
  auto empty = parseBlame("");
  // Empty input never enters the read loop, so it gives a Blame with no commits rather than an
  // error.
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->commits.empty());
}

}  // namespace
}  // namespace vorl::search
