#include "gitutil/notes_tree.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_repo.hpp"

namespace vorl::gitutil {
namespace {

using testing::TempRepo;

Repo open(const TempRepo& t) {
  auto r = Open(t.root());
  EXPECT_TRUE(r.has_value());
  return r.value_or(Repo{});
}

TEST(PlaceNote, FollowsTheTreesLayout) {
  const std::string o =
      "ab"
      "cd" +
      std::string(36, 'e');
  struct Case {
    std::vector<std::string> folders;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, o},                                    // a flat tree stays flat
      {{"12"}, "ab/" + o.substr(2)},              // fan-out: the note's own folder, made
      {{"ab"}, "ab/" + o.substr(2)},              // or found
      {{"ab", "ab/cd"}, "ab/cd/" + o.substr(4)},  // and deeper where the tree is deeper
      {{"ab", "ab/cd", "ab/cd/ee"}, "ab/cd/ee/" + o.substr(6)},
  };
  for (const auto& c : cases) EXPECT_EQ(placeNote(o, c.folders), c.want) << c.want;
  EXPECT_EQ(noteObject("ab/cd/" + o.substr(4)), o);
  EXPECT_EQ(noteObject("AB" + o.substr(2)), "");
  EXPECT_EQ(noteObject("abc"), "");
}

// Many notes written at once go where git itself would look for them: the
// tree keeps its plain layout, so the batched lookup stays certain, and git
// reads every note back.
TEST(NotesTree, ManyNotesInOneCommitKeepTheLayout) {
  TempRepo t;
  const int n = 1200;
  // The history and a note on every other commit, made by git in two runs;
  // git fans a tree of this many notes out into folders.
  std::string stream;
  for (int i = 1; i <= n; ++i) {
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) +
              "\ncommitter T <t@example.com> 1700000000 +0000\ndata 2\nc\n";
  }
  stream += "commit refs/notes/sessions\ncommitter T <t@example.com> 1700000000 +0000\ndata 2\nn\n";
  for (int i = 1; i <= n; i += 2)
    stream += "N inline :" + std::to_string(i) + "\ndata 3\nn" + std::to_string(i % 10) + "\n";
  t.git({"fast-import", "--quiet"}, stream);
  const std::string listed = t.git({"rev-list", "--reverse", "main"});
  std::vector<std::string> shas;
  for (std::size_t at = 0; at < listed.size(); at += 41) shas.push_back(listed.substr(at, 40));
  ASSERT_EQ(shas.size(), static_cast<std::size_t>(n));
  Repo repo = open(t);
  const auto fannedOut = [&] {
    const std::string top = t.git({"ls-tree", "--name-only", "refs/notes/sessions"});
    for (std::size_t at = 0; at < top.size(); at += 3) {
      if (top.substr(at, 3).find('\n') != 2 && at + 2 != top.size()) return false;
    }
    return true;
  };
  ASSERT_TRUE(fannedOut());
  const std::string before = t.git({"rev-parse", "refs/notes/sessions"});

  auto changed = updateNotes(
      repo, shas,
      [](const std::string&, const std::optional<std::string>& note) -> Result<std::optional<std::string>> {
        return std::optional<std::string>((note ? *note : std::string("new\n")) + "more\n");
      },
      "Notes added by a test");
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  EXPECT_EQ(*changed, static_cast<std::size_t>(n));
  EXPECT_EQ(t.git({"rev-list", "--count", before + "..refs/notes/sessions"}), "1");
  EXPECT_EQ(t.git({"log", "-1", "--format=%s%n%P", "refs/notes/sessions"}), "Notes added by a test\n" + before);
  EXPECT_EQ(t.git({"for-each-ref", "refs/vorl"}), "") << "no scratch ref is left";
  EXPECT_TRUE(fannedOut());

  auto states = repo.NoteStates(shas);
  ASSERT_TRUE(states.has_value());
  for (std::size_t i = 0; i < shas.size(); ++i) ASSERT_EQ((*states)[i], NoteState::Present) << i;
  for (std::size_t i = 0; i < shas.size(); i += 97) {
    EXPECT_EQ(repo.ShowNote(shas[i]).value_or(""),
              (i % 2 == 0 ? "n" + std::to_string((i + 1) % 10) + "\n" : "new\n") + "more\n");
  }

  // Nothing to change: no notes commit.
  auto none = updateNotes(
      repo, shas,
      [](const std::string&, const std::optional<std::string>&) -> Result<std::optional<std::string>> {
        return std::optional<std::string>();
      },
      "nothing");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(t.git({"rev-list", "--count", before + "..refs/notes/sessions"}), "1");
}

// A note moved to another path (another fan-out) with the same content is
// no difference; changed, added and removed notes are.
TEST(NotesTree, DiffByAnnotatedObject) {
  TempRepo t;
  const std::string a = t.commit("a"), b = t.commit("b"), c = t.commit("c");
  Repo repo = open(t);
  const auto blob = [&](const std::string& text) { return t.git({"hash-object", "-w", "--stdin"}, text); };
  // A notes commit built by hand, its notes at the paths given.
  const auto commitOf = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string info;
    for (const auto& [path, text] : entries) info += "100644 " + blob(text) + "\t" + path + "\n";
    t.git({"read-tree", "--empty"});
    t.git({"update-index", "--add", "--index-info"}, info);
    const std::string tree = t.git({"write-tree"});
    return t.git({"commit-tree", tree, "-m", "notes"});
  };
  const std::string one = commitOf({{a, "same"}, {b, "old"}, {c, "gone"}});
  const std::string two = commitOf({{a.substr(0, 2) + "/" + a.substr(2), "same"}, {b, "new"}});
  t.git({"read-tree", "HEAD"});

  auto d = diffNotes(repo, one, two);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  ASSERT_EQ(d->size(), 2u);
  std::map<std::string, const NotesDelta*> by;
  for (const auto& x : *d) by[x.object] = &x;
  ASSERT_TRUE(by.contains(b) && by.contains(c));
  EXPECT_TRUE(by[b]->a && by[b]->b && by[b]->a->blob != by[b]->b->blob);
  EXPECT_TRUE(by[c]->a && !by[c]->b);

  auto all = diffNotes(repo, "", two);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 2u);
}

// Blobs come back whole and in order whatever their size: empty, holding
// line feeds, and larger than any one read of git's answer; a name that is
// no blob is an error naming it.
TEST(NotesTree, ReadBlobs) {
  TempRepo t;
  Repo repo = open(t);
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\n";
  const std::vector<std::string> texts = {"", "a\n\nb", big, "x"};
  std::vector<std::string> blobs;
  for (const std::string& text : texts) blobs.push_back(t.git({"hash-object", "-w", "--stdin"}, text));
  blobs.push_back(blobs[1]);
  auto read = readBlobs(repo, blobs);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->size(), 5u);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ((*read)[i], texts[i]) << i;
  EXPECT_EQ((*read)[4], texts[1]);

  const std::string missing(40, '0');
  auto bad = readBlobs(repo, {blobs[0], missing});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find(missing), std::string::npos) << bad.error().message();
}

}  // namespace
}  // namespace vorl::gitutil
