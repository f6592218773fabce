/*
 * Runs `cleanPath` over a table of inputs and expected results. The table covers empty input,
 * doubled slashes, "." and "..", including ".." above the root, a kept final slash, and a path
 * without its leading slash.
 */
#include "web/router.hpp"

#include <gtest/gtest.h>

namespace vorl::web {
namespace {

TEST(Router, CleanPath) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "/"},          {"/", "/"},           {"//", "/"},         {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"}, {"/a/../b", "/b"},    {"/..", "/"},        {"/../a/", "/a/"},
      {"/a/b/..", "/a"},  {"/a/b/../", "/a/"},  {"/a/.", "/a"},      {"/commit/../static/style.css", "/static/style.css"},
      {"/x/", "/x/"},     {"a", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vorl::web
