/*
 * Checks that wrapping joins messages outer first and keeps identity. is() finds every error below
 * it in the chain but none above it, and still does after the error passes through a Result.
 * Copies match, while an error made separately with the same text never does.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace vorl {
namespace {

// A distinguished value made once, which every test compares against.
const Error ErrSentinel{"pkg: sentinel"};

TEST(Error, WrapKeepsIdentityThroughLayers) {
  const Error inner = Error::wrap("git notes: ", ErrSentinel, ": exit status 1");
  const Error outer = Error::wrap("show: ", inner);
  EXPECT_EQ(outer.message(), "show: git notes: pkg: sentinel: exit status 1");
  EXPECT_TRUE(outer.is(ErrSentinel));
  EXPECT_TRUE(outer.is(inner));
  EXPECT_FALSE(inner.is(outer));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), inner.message());

  Result<int> r = fail(outer);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrSentinel));
}

TEST(Error, IdentityIsByValueNotText) {
  const Error lookalike{"pkg: sentinel"};
  EXPECT_FALSE(lookalike.is(ErrSentinel));
  EXPECT_FALSE(Error::wrap("x: ", lookalike).is(ErrSentinel));
  const Error copy = ErrSentinel;  // copies are the same error
  EXPECT_TRUE(copy.is(ErrSentinel));
  EXPECT_EQ(ErrSentinel.cause(), nullptr);
}

}  // namespace
}  // namespace vorl
