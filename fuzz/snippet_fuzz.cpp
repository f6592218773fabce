// Shows a match in arbitrary note text: the first four bytes place the match,
// the rest is the text. The snippet must hold the text around the match
// exactly (less the ellipses that mark cuts), and the search output built
// from it must be valid JSON Lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "json/reader.hpp"
#include "search/format.hpp"
#include "search/snippet.hpp"

namespace {

std::string_view withoutPrefix(std::string_view s, std::string_view p) {
  return s.starts_with(p) ? s.substr(p.size()) : s;
}
std::string_view withoutSuffix(std::string_view s, std::string_view p) {
  return s.ends_with(p) ? s.substr(0, s.size() - p.size()) : s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorl::search;
  if (size < 4) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::size_t begin = std::min<std::size_t>(data[0] | (data[1] << 8), text.size());
  const std::size_t end = std::min<std::size_t>(begin + (data[2] | (data[3] << 8)), text.size());

  const Snippet s = makeSnippet(text, {begin, end});
  const std::string_view matched = text.substr(begin, end - begin);
  if (!matched.starts_with(s.match)) std::abort();
  const bool matchCut = s.match.size() < matched.size();
  if (matchCut && s.after != kEllipsis) std::abort();
  if (!text.substr(0, begin).ends_with(withoutPrefix(s.before, kEllipsis))) std::abort();
  if (!matchCut && !text.substr(end).starts_with(withoutSuffix(s.after, kEllipsis))) std::abort();

  std::string buffer;
  if (repairUtf8(text, buffer) != vorl::text::toValidUtf8(text)) std::abort();

  Hit h;
  h.commit = std::string(text.substr(0, 40));
  h.subject = std::string(text);
  h.agent = std::string(matched);
  h.fields = {{Field::Reasoning, {{begin, end}}, s}};
  std::ostringstream out;
  const Hit hits[] = {h};
  writeText(out, hits, Marker{});
  std::string json;
  appendJson(json, h);
  if (json.back() != '\n' || json.find('\n') != json.size() - 1) std::abort();
  const auto v = vorl::json::parse(json);
  if (!v || v->kind != vorl::json::Kind::Object) std::abort();
  return 0;
}
