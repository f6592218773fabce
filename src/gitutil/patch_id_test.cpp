#include "gitutil/patch_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl::gitutil {
namespace {

std::string name(char c) { return std::string(40, c); }

TEST(ReadPatchIds, LinesOfCommitsWithChanges) {
  const std::string sha256(64, 'e');
  const auto ids =
      readPatchIds(name('1') + " " + name('a') + "\n" + name('2') + " " + name('b') + "\r\n" + "not a line\n" +
                   name('3') + " " + "abc\n" + name('4') + " " + sha256 + "\n" + name('5') + " " + name('c'));
  EXPECT_EQ(ids,
            (std::map<std::string, std::string>{{name('a'), name('1')}, {sha256, name('4')}, {name('c'), name('5')}}));
}

TEST(PairByPatchId, OneToOneInOrder) {
  // a and b change the same way (twins c and d), e has no twin, f changes
  // nothing (no patch id), g's twin h.
  const std::map<std::string, std::string> ids = {
      {"a", "P"}, {"b", "P"}, {"e", "Q"}, {"g", "R"}, {"c", "P"}, {"d", "P"}, {"h", "R"}, {"x", "S"},
  };
  const Pairing p = pairByPatchId({"a", "e", "b", "f", "g"}, {"c", "x", "h", "d"}, ids);
  EXPECT_EQ(p.pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "c"}, {"b", "d"}, {"g", "h"}}));
  EXPECT_EQ(p.unpaired, (std::vector<std::string>{"e", "f"}));

  // More commits of one change than twins: the later ones go unpaired.
  const Pairing q = pairByPatchId({"a", "b"}, {"c"}, ids);
  EXPECT_EQ(q.pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "c"}}));
  EXPECT_EQ(q.unpaired, (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace vorl::gitutil
