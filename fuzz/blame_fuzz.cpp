// Reads arbitrary bytes as `git blame --porcelain` output. Whatever parses
// must give ascending, non-overlapping runs of lines that add up to the
// lines read, and `vorl why`'s output of it must be valid JSON Lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "search/blame.hpp"
#include "search/why.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorl::search;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto blame = parseBlame(in);
  if (!blame) return 0;

  std::vector<LineRange> all;
  std::int64_t total = 0;
  std::vector<WhyCommit> commits;
  for (const BlameCommit& c : blame->commits) {
    if (c.lines.empty()) std::abort();
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const LineRange& r = c.lines[i];
      if (r.first < 1 || r.last < r.first) std::abort();
      if (i > 0 && r.first <= c.lines[i - 1].last + 1) std::abort();  // adjacent runs are joined
      total += r.last - r.first + 1;
      all.push_back(r);
    }
    commits.push_back({c, {}});
  }
  if (total != blame->lines) std::abort();
  std::sort(all.begin(), all.end(), [](const LineRange& a, const LineRange& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].first <= all[i - 1].last) std::abort();
  }

  std::ostringstream text;
  writeWhyText(text, commits);
  std::string json;
  for (const WhyCommit& c : commits) appendWhyJson(json, c);
  std::string_view rest = json;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) std::abort();
    const auto v = vorl::json::parse(rest.substr(0, nl));
    if (!v || v->kind != vorl::json::Kind::Object) std::abort();
    rest.remove_prefix(nl + 1);
  }
  return 0;
}
