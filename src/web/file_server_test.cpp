/*
 * Tests the embedded-file handler through a fixture that serves a ten-byte file under "static/"
 * next to a file outside that folder. Each check builds one request and reads the answer. The
 * three tests cover plain serving with the folder listing and 404 paths, ETag preconditions, and
 * single byte ranges with If-Range.
 */
#include "web/file_server.hpp"

#include <gtest/gtest.h>

namespace vorl::web {
namespace {

class FileServerTest : public ::testing::Test {
 protected:
  // Each call runs the handler into a fresh Response, so no headers or body carry over between
  // cases; the method defaults to GET.
  Response get(const std::string& path, Headers h = {}, std::string method = "GET") {
    auto r = Request::make(std::move(method), path, std::move(h));
    EXPECT_TRUE(r);
    Response w;
    files_(*r, w);
    return w;
  }
  static constexpr std::string_view kData = "0123456789";
  // The templates file lies outside the served folder, so any path that reaches it, directly or
  // through "..", must get 404.
  Handler files_ = fileServer({{"static/a.css", kData}, {"templates/x.html", "secret"}}, "static/");
};

TEST_F(FileServerTest, WholeFileListingAndMissing) {
  auto w = get("/static/a.css");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, kData);
  EXPECT_EQ(w.headers.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(w.headers.get("Accept-Ranges"), "bytes");
  ASSERT_TRUE(w.headers.get("ETag"));

  auto l = get("/static/");
  EXPECT_EQ(l.status, 200);
  EXPECT_EQ(l.body, "<pre>\n<a href=\"a.css\">a.css</a>\n</pre>\n");
  EXPECT_EQ(l.headers.get("Content-Type"), "text/html; charset=utf-8");

  for (const char* p : {"/static/nope.css", "/static/a.css/", "/templates/x.html", "/static/../templates/x.html"}) {
    auto m = get(p);
    EXPECT_EQ(m.status, 404) << p;
    EXPECT_EQ(m.body, "404 page not found\n");
  }
}

TEST_F(FileServerTest, Conditionals) {
  // The tag is read from a plain GET rather than written out, so the cases hold whatever form the
  // handler gives its ETag.
  std::string etag = *get("/static/a.css").headers.get("ETag");
  // If-None-Match compares weakly, so a W/ prefix still matches, and it answers 304 only for GET
  // and HEAD, 412 for others; If-Match compares strongly, so the weak form fails with 412.
  struct Case {
    const char* header;
    std::string value;
    std::string method;
    int status;
  } cases[] = {
      {"If-None-Match", etag, "GET", 304},
      {"If-None-Match", "W/" + etag, "HEAD", 304},
      {"If-None-Match", "\"other\", " + etag, "GET", 304},
      {"If-None-Match", "*", "GET", 304},
      {"If-None-Match", "\"other\"", "GET", 200},
      {"If-None-Match", etag, "POST", 412},
      {"If-Match", etag, "GET", 200},
      {"If-Match", "\"other\"", "GET", 412},
      {"If-Match", "W/" + etag, "GET", 412},
  };
  for (const auto& c : cases) {
    Headers h;
    h.set(c.header, c.value);
    auto w = get("/static/a.css", h, c.method);
    EXPECT_EQ(w.status, c.status) << c.header << ": " << c.value << " " << c.method;
    // Only answers that send the file carry a body; 304 and 412 must be empty.
    if (c.status != 200) {
      EXPECT_TRUE(w.body.empty());
    }
  }
}

TEST_F(FileServerTest, Ranges) {
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string contentRange;
  } cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-2", 206, "89", "bytes 8-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=-100", 206, kData.data(), "bytes 0-9/10"},
      {"bytes=10-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=5-2", 416, "invalid range\n", "bytes */10"},
      {"lines=1-2", 416, "invalid range\n", "bytes */10"},
  };
  for (const auto& c : cases) {
    Headers h;
    h.set("Range", c.range);
    auto w = get("/static/a.css", h);
    EXPECT_EQ(w.status, c.status) << c.range;
    EXPECT_EQ(w.body, c.body) << c.range;
    EXPECT_EQ(w.headers.get("Content-Range").value_or(""), c.contentRange) << c.range;
  }

  // Several ranges get the whole file.
  Headers multi;
  // The whole-file answer keeps the file's own CSS content type.
  multi.set("Range", "bytes=0-1,5-6");
  auto m = get("/static/a.css", multi);
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.body, kData);
  EXPECT_EQ(m.headers.get("Content-Type"), "text/css; charset=utf-8");

  // If-Range with the current tag honours the range; any other value sends it all.
  std::string etag = *get("/static/a.css").headers.get("ETag");
  Headers ir;
  ir.set("Range", "bytes=0-0");
  ir.set("If-Range", etag);
  EXPECT_EQ(get("/static/a.css", ir).status, 206);
  ir.set("If-Range", "\"stale\"");
  EXPECT_EQ(get("/static/a.css", ir).status, 200);
  ir.set("If-Range", "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(get("/static/a.css", ir).status, 200);
}

}  // namespace
}  // namespace vorl::web
