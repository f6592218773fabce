// Feeds arbitrary bytes to the MCP server's message reader as standard input
// would bring them: split into lines (in pieces whose sizes the input picks,
// with a small line bound), each line read as a JSON-RPC message (and the id
// of a line too long read from its ends), a tool call's arguments checked
// against a declaration (nulls and floats among them). Every answer built on the
// way must be one line of valid JSON and valid UTF-8, and splitting must not
// depend on how the bytes were cut into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "json/reader.hpp"
#include "mcp/message.hpp"
#include "mcp/tool.hpp"

namespace {

using namespace vorl;

void check(bool ok) {
  if (!ok) std::abort();
}

// One line of valid JSON, valid UTF-8.
void checkAnswer(std::string_view line) {
  check(line.find('\n') == std::string_view::npos);
  check(text::toValidUtf8(line) == line);
  check(json::parse(line).has_value());
}

const std::vector<mcp::Param>& params() {
  static const std::vector<mcp::Param> p = {
      mcp::Param::string("text", "").needed(),
      mcp::Param::string("diff", "", {"none", "stat", "full"}),
      mcp::Param::integer("limit", "", 1, 1000),
      mcp::Param::list("fields", "", {"prompt", "reasoning"}),
      mcp::Param::boolean("all", ""),
  };
  return p;
}

void readLine(std::string_view line) {
  auto m = mcp::parseMessage(line);
  if (!m) {
    check(!m.error().message.empty());
    checkAnswer(mcp::errorResponse(m.error()));
    return;
  }
  if (m->kind == mcp::MessageKind::Notification) {
    check(m->id.empty());
    return;
  }
  checkAnswer(mcp::resultResponse(m->id, "{}"));
  if (!m->params) return;
  check(m->params->kind == json::Kind::Object);
  for (const json::Member& member : json::members(*m->params)) {
    if (auto id = mcp::idText(member.value)) checkAnswer(mcp::resultResponse(*id, "null"));
    auto args = mcp::readArguments(params(), member.value);
    if (!args) checkAnswer(mcp::errorResponse(mcp::fault(mcp::kInvalidParams, args.error().message, m->id)));
  }
}

std::vector<std::string> split(std::string_view input, std::size_t piece) {
  std::vector<std::string> lines;
  mcp::LineSplitter s(256);
  const mcp::LineSplitter::Sink sink = [&](const mcp::LineSplitter::Piece& p) {
    check(p.line.size() <= 256);
    if (p.tooLong) {
      // The ends of a refused line are what the line began and ended with,
      // and an id read from them is one to answer under.
      check(p.head.size() <= mcp::LineSplitter::kEdgeBytes && p.tail.size() <= mcp::LineSplitter::kEdgeBytes);
      if (auto id = mcp::idOfLongLine(p.head, p.tail)) checkAnswer(mcp::resultResponse(*id, "null"));
    }
    lines.push_back(p.tooLong ? std::string("\n") : std::string(p.line));  // "\n" stands for a refused line
  };
  for (std::size_t at = 0; at < input.size(); at += piece) s.push(input.substr(at, piece), sink);
  s.finish(sink);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string> lines = split(input, piece);
  check(lines == split(input, input.size() + 1));
  for (const std::string& line : lines) {
    if (line != "\n") readLine(line);
  }
  return 0;
}
