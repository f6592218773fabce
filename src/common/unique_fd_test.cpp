/*
 * Checks that UniqueFd closes only the descriptor it holds. A moved-from object closes nothing.
 * Move-assignment closes the old descriptor, and release hands the descriptor back still open.
 */
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace vorl {
namespace {

// fcntl with F_GETFD fails on a closed descriptor, so this tells whether a number is still open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesExactlyWhatItOwns) {
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    UniqueFd first(a);
    UniqueFd moved(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(moved.get(), a);
    UniqueFd other(b);
    // Assigning over other must close b at once, not at the end of scope.
    other = std::move(moved);  // closes b, takes a
    EXPECT_FALSE(isOpen(b));
    EXPECT_TRUE(isOpen(a));
  }
  EXPECT_FALSE(isOpen(a));

  int c = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(c, 0);
  {
    UniqueFd kept(c);
    EXPECT_EQ(kept.release(), c);
  }
  EXPECT_TRUE(isOpen(c));
  ::close(c);
}

}  // namespace
}  // namespace vorl
