/*
 * Checks how Request::make splits and decodes targets, including the absolute form that supplies
 * Host, and that httpError replaces an earlier answer's length, type and body.
 */
#include "web/http.hpp"

#include <gtest/gtest.h>

namespace vorl::web {
namespace {

TEST(Http, RequestTargetAndQuery) {
  // "%2F" decodes into a real slash in the path, and "x=%zz" is a malformed pair that queryValue
  // skips.
  auto r = Request::make("GET", "/commit/a%2Fb?all=1&x=%zz&all=2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/commit/a/b");
  EXPECT_EQ(r->rawQuery, "all=1&x=%zz&all=2");
  EXPECT_EQ(r->queryValue("all"), "1");
  EXPECT_EQ(r->queryValue("none"), "");
  EXPECT_EQ(Request::make("GET", "/?a+b=c+d")->queryValue("a b"), "c d");

  // The port stays part of the Host value taken from the authority.
  auto abs = Request::make("GET", "http://evil.example:1/x?q", Headers{});
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->path, "/x");
  EXPECT_EQ(abs->headers.get("Host"), "evil.example:1");

  EXPECT_FALSE(Request::make("GET", "/%zz"));
  EXPECT_FALSE(Request::make("GET", "/%4"));
  // A target not starting with "/" is refused.
  EXPECT_FALSE(Request::make("OPTIONS", "*"));
}

TEST(Http, ErrorAnswerDropsStaleLength) {
  Response w;
  w.headers.set("Content-Length", "99");
  w.headers.set("Content-Type", "text/html");
  httpError(w, "boom", 500);
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "boom\n");
  EXPECT_FALSE(w.headers.get("Content-Length"));
  EXPECT_EQ(w.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers.get("X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace vorl::web
