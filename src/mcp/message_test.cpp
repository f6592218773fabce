/*
 * Tests the line splitter, id recovery from a refused line's two ends, message parsing and the
 * shape of both response lines. Each table row pairs an input with what is expected, and a failure
 * prints the input.
 */
#include "mcp/message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorl::mcp {
namespace {

// What the splitter hands over, with "<too long>" for a refused line.
std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t max) {
  // Chunks are pushed in order and finish is called last, so a final line without a line feed is
  // also collected.
  LineSplitter s(max);
  std::vector<std::string> got;
  const LineSplitter::Sink sink = [&](const LineSplitter::Piece& p) {
    // The line is copied because the view is valid only during the callback.
    got.push_back(p.tooLong ? "<too long>" : std::string(p.line));
  };
  for (const std::string& c : chunks) s.push(c, sink);
  s.finish(sink);
  return got;
}

TEST(LineSplitter, SplitsAndBoundsLines) {
  using V = std::vector<std::string>;
  struct Case {
    V chunks;
    std::size_t max;
    V want;
  };
  // With max 8, "12345678" is exactly the bound and is kept, while a ninth byte makes the line one
  // "<too long>" entry. The line after a refused one comes through unchanged.
  const std::vector<Case> cases = {
      {{"a\nbb\n"}, 8, {"a", "bb"}},
      {{"a", "b", "\nc"}, 8, {"ab", "c"}},  // pieces joined; a last line without a line feed
      {{"x\r\n", "\n"}, 8, {"x\r", ""}},    // CR kept for JSON to skip; an empty line kept
      {{"12345678\n"}, 8, {"12345678"}},    // exactly the bound
      {{"123456789\nok\n"}, 8, {"<too long>", "ok"}},
      {{"1234", "5678", "9abc", "def\nok\n"}, 8, {"<too long>", "ok"}},  // too long only once its pieces add up
      {{"123456789"}, 8, {"<too long>"}},                                // at the end of the stream
      {{"123456789", "\n", "\n"}, 8, {"<too long>", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.chunks, c.max), c.want) << ::testing::PrintToString(c.chunks);
}

// A line too long to keep is reported with its first and last bytes,
// however it was cut into pieces.
TEST(LineSplitter, KeepsTheEndsOfALineTooLong) {
  const std::size_t edge = LineSplitter::kEdgeBytes;
  // The first and last kEdgeBytes differ from the middle, so a head or tail shifted by even one
  // byte fails the comparison.
  const std::string line = std::string(edge, 'h') + std::string(3 * edge, 'm') + std::string(edge, 't');
  // Piece sizes cut the line off the edge, at it, just past it and not at all. With 1000, the
  // fifth push finds 4000 plus 1000 over the bound: 4096 bytes become the head and the next 904 go
  // to keepTail.
  for (const std::size_t piece : {std::size_t{1000}, edge, edge + 1, line.size()}) {
    LineSplitter s(edge);
    std::string head, tail;
    const LineSplitter::Sink sink = [&](const LineSplitter::Piece& p) {
      ASSERT_TRUE(p.tooLong);
      head = p.head;
      tail = p.tail;
    };
    for (std::size_t at = 0; at < line.size(); at += piece) s.push(std::string_view(line).substr(at, piece), sink);
    // Only the line feed ends the refused line and triggers its single report.
    s.push("\n", sink);
    EXPECT_EQ(head, line.substr(0, edge)) << piece;
    EXPECT_EQ(tail, line.substr(line.size() - edge)) << piece;
  }
}

TEST(IdOfLongLine, FindsTheIdAtEitherEnd) {
  struct Case {
    std::string head, tail;
    std::optional<std::string> id;
  };
  // The first two rows find the id in the head, spaces and an escaped quote kept as written. The
  // next two find it at the tail's end, even with spaces after the brace. The rest show no id: one
  // inside params at either end, a null or array id, a line that is no object, and a tail whose
  // string id has no closing quote.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"a":"xxx)", "", "7"},
      {R"( { "id" : "a\"b" , "params":)", "", R"("a\"b")"},
      {R"({"jsonrpc":"2.0","params":{"id":1,"arguments":{"text":"xxx)", R"(xxx"}},"id":-4.5e1})", "-4.5e1"},
      {R"({"jsonrpc":"2.0","method":"m","params":{"text":"xx)", R"(x"},"id":"end" } )", R"("end")"},
      {R"({"jsonrpc":"2.0","method":"m","params":{"text":"xx)", R"(x","q":{"id":3}})", std::nullopt},  // nested
      {R"({"params":{"text":"xx)", R"(xx"}})", std::nullopt},
      {R"({"params":{"id":5,"text":"xx)", R"(xx"}})", std::nullopt},
      {R"({"id":null,"params":)", "", std::nullopt},
      {R"({"id":[1],"params":)", "", std::nullopt},
      {R"(["id",1])", "", std::nullopt},
      {"", R"(x","id":"unfinished})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(idOfLongLine(c.head, c.tail), c.id) << c.head << " ... " << c.tail;
}

TEST(ParseMessage, ReadsTheThreeKinds) {
  // params raw is the exact bytes of the object in the line, since the view points into it.
  auto req = parseMessage(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x"}})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->kind, MessageKind::Request);
  EXPECT_EQ(req->id, "7");
  EXPECT_EQ(req->method, "tools/call");
  ASSERT_TRUE(req->params);
  EXPECT_EQ(req->params->raw, R"({"name":"x"})");

  // Spaces around the object and an unknown member are accepted.
  auto note = parseMessage(R"( {"method":"notifications/initialized","jsonrpc":"2.0","extra":1} )");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->kind, MessageKind::Notification);
  EXPECT_FALSE(note->params);

  // An id with a result and no method reads as a response.
  auto resp = parseMessage(R"({"jsonrpc":"2.0","id":"a","result":{}})");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->kind, MessageKind::Response);

  // String ids are echoed re-encoded: escapes made plain, bad bytes replaced.
  auto str = parseMessage("{\"jsonrpc\":\"2.0\",\"id\":\"\\u0041\xFF\",\"method\":\"ping\"}");
  ASSERT_TRUE(str);
  EXPECT_EQ(str->id, "\"A\xEF\xBF\xBD\"");

  // A notification's params that are no object are left out, not refused:
  // a notification is never answered.
  auto badNote = parseMessage(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":[1]})");
  ASSERT_TRUE(badNote);
  EXPECT_FALSE(badNote->params);
}

TEST(ParseMessage, RefusesWhatIsNoMessage) {
  struct Case {
    std::string line;
    int code;
    std::string id;
  };
  // The expected id is the one the fault is answered under. The id is read before the other
  // checks, so a line with no "jsonrpc" is still answered under 1. A null, boolean or object id,
  // text that is not JSON, or a value that is not an object gives "null".
  const std::vector<Case> cases = {
      {"", kParseError, "null"},
      {"{\"jsonrpc\":\"2.0\",", kParseError, "null"},
      {"nonsense", kParseError, "null"},
      {R"([1] )", kInvalidRequest, "null"},
      {R"("ping")", kInvalidRequest, "null"},
      {R"({"id":1,"method":"ping"})", kInvalidRequest, "1"},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", kInvalidRequest, "1"},
      {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", kInvalidRequest, "1"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest, "null"},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", kInvalidRequest, "null"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", kInvalidRequest, "null"},
      {R"({"jsonrpc":"2.0","id":3,"method":5})", kInvalidRequest, "3"},
      {R"({"jsonrpc":"2.0","id":3})", kInvalidRequest, "3"},
      {R"({"jsonrpc":"2.0","id":3,"method":"ping","method":"tools/call"})", kInvalidRequest, "3"},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping","params":[1]})", kInvalidParams, R"("x")"},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":"p"})", kInvalidParams, "4"},
  };
  for (const Case& c : cases) {
    auto m = parseMessage(c.line);
    ASSERT_FALSE(m) << c.line;
    EXPECT_EQ(m.error().code, c.code) << c.line;
    EXPECT_EQ(m.error().id, c.id) << c.line;
  }
}

TEST(Responses, AreOneLineOfJson) {
  // The id and data go in raw, so "1" gives a bare number and a quoted id a string; the message's
  // line feed is written as \n.
  EXPECT_EQ(resultResponse("1", "{}"), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(errorResponse(fault(kMethodNotFound, "Method not found: a\nb", R"("q")")),
            R"({"jsonrpc":"2.0","id":"q","error":{"code":-32601,"message":"Method not found: a\nb"}})");
  EXPECT_EQ(errorResponse(fault(kInvalidParams, "bad", "2", R"({"field":"x"})")),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"bad","data":{"field":"x"}}})");
}

}  // namespace
}  // namespace vorl::mcp
