// Reads arbitrary bytes as `git show` output, whole and in pieces whose
// sizes the input's first byte picks, under small limits. Both readings must
// agree, keep no more than the limits allow, count every line they keep, and
// render as a page section that closes what it opens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/diff.hpp"
#include "web/diff_view.hpp"
#include "web/html.hpp"

namespace {

using namespace vorl::web;

constexpr diff::Limits kLimits{.bytes = 4096, .fileLines = 40, .files = 6, .lineBytes = 64};

void check(const diff::Diff& d) {
  std::size_t lines = 0, kept = 0, bytes = 0;
  for (const auto& f : d.files) {
    if (f.kept > f.lines || f.kept > kLimits.fileLines) std::abort();
    std::size_t inHunks = 0;
    for (const auto& h : f.hunks) {
      for (const auto& l : h.lines) {
        if (l.text.size() > kLimits.lineBytes) std::abort();
        bytes += l.text.size() + sizeof(diff::Line);
      }
      inHunks += h.lines.size();
    }
    if (inHunks != f.kept) std::abort();
    lines += f.lines;
    kept += f.kept;
  }
  if (d.files.size() > kLimits.files) std::abort();
  if (kept != d.kept || kept > d.lines || lines > d.lines) std::abort();
  if (bytes + d.head.size() > kLimits.bytes) std::abort();
}

bool sameFiles(const diff::Diff& a, const diff::Diff& b) {
  if (a.files.size() != b.files.size() || a.head != b.head || a.lines != b.lines || a.kept != b.kept) return false;
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    const auto& x = a.files[i];
    const auto& y = b.files[i];
    if (x.oldPath != y.oldPath || x.newPath != y.newPath || x.added != y.added || x.removed != y.removed ||
        x.hunks.size() != y.hunks.size()) {
      return false;
    }
    for (std::size_t k = 0; k < x.hunks.size(); ++k) {
      if (x.hunks[k].lines.size() != y.hunks[k].lines.size()) return false;
      for (std::size_t l = 0; l < x.hunks[k].lines.size(); ++l) {
        if (x.hunks[k].lines[l].text != y.hunks[k].lines[l].text) return false;
      }
    }
  }
  return true;
}

std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 17 + 1;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  diff::Parser whole(kLimits);
  whole.feed(in);
  const diff::Diff a = whole.finish();
  check(a);
  if (a.bytes != in.size()) std::abort();

  diff::Parser pieces(kLimits);
  for (std::size_t i = 0; i < in.size(); i += step) pieces.feed(in.substr(i, step));
  const diff::Diff b = pieces.finish();
  if (!sameFiles(a, b)) std::abort();

  const std::string page = writePage([&](Html& h) { writeDiff(h, a, "0123456789abcdef"); }).html();
  if (count(page, "<tr") != count(page, "</tr>") || count(page, "<section") != count(page, "</section>")) std::abort();
  if (page.find("<script") != std::string::npos) std::abort();
  return 0;
}
