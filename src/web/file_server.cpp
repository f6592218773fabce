#include "web/file_server.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/ascii.hpp"
#include "web/escape.hpp"

namespace vorl::web {

namespace {

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string contentTypeFor(std::string_view path) {
  if (ascii::toLower(path).ends_with(".css")) return "text/css; charset=utf-8";
  if (ascii::toLower(path).ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

std::string etagOf(std::string_view data) {
  // FNV-1a over the content: stable across runs and builds of the same file.
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  std::string out = "\"";
  ascii::appendHex(out, h, 16);
  out += '"';
  return out;
}

// The entity tags of a list header ("a", W/"b", *).
std::vector<std::string> etagList(std::string_view v) {
  std::vector<std::string> out;
  while (true) {
    v = trimOws(v);
    if (v.empty()) break;
    std::size_t comma;
    if (v.starts_with("W/\"") || v.starts_with("\"")) {
      std::size_t q = v.find('"');
      std::size_t endq = v.find('"', q + 1);
      if (endq == std::string_view::npos) break;
      out.emplace_back(v.substr(0, endq + 1));
      comma = v.find(',', endq);
    } else {
      comma = v.find(',');
      out.emplace_back(trimOws(v.substr(0, comma)));
    }
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return out;
}

// True when a list header holds "*" or etag; compared weakly, W/"x" counts
// as "x" too.
bool etagMatch(const std::string& header, const std::string& etag, bool weak) {
  for (const auto& t : etagList(header)) {
    if (t == "*" || t == etag || (weak && t.starts_with("W/") && std::string_view(t).substr(2) == etag)) return true;
  }
  return false;
}

struct ByteRange {
  std::uint64_t start;
  std::uint64_t length;
};

std::optional<std::uint64_t> parseU64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The byte ranges of a Range header for a file of `size` bytes. Fails with
// the text of the 416 answer: "invalid range" for a header that does not
// parse, "invalid range: failed to overlap" when no range touches the file.
Result<std::vector<ByteRange>> parseRanges(std::string_view value, std::uint64_t size) {
  const auto invalid = [] { return fail("invalid range"); };
  if (!value.starts_with("bytes=")) return invalid();
  value.remove_prefix(6);
  std::vector<ByteRange> out;
  bool noOverlap = false;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view part = trimOws(value.substr(0, comma));
    if (!part.empty()) {
      std::size_t dash = part.find('-');
      if (dash == std::string_view::npos) return invalid();
      std::string_view a = trimOws(part.substr(0, dash));
      std::string_view b = trimOws(part.substr(dash + 1));
      if (a.empty()) {
        auto n = parseU64(b);
        if (!n) return invalid();
        if (*n == 0 || size == 0) {
          noOverlap = true;
        } else {
          std::uint64_t len = std::min(*n, size);
          out.push_back({size - len, len});
        }
      } else {
        auto s = parseU64(a);
        if (!s) return invalid();
        std::optional<std::uint64_t> e;
        if (!b.empty()) {
          e = parseU64(b);
          if (!e || *e < *s) return invalid();
        }
        if (*s >= size) {
          noOverlap = true;
        } else {
          std::uint64_t last = (!e || *e >= size) ? size - 1 : *e;
          out.push_back({*s, last - *s + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (out.empty() && noOverlap) return fail("invalid range: failed to overlap");
  return out;
}

std::string contentRange(const ByteRange& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

void serveContent(const Request& r, Response& w, std::string_view data, const std::string& ctype,
                  const std::string& etag) {
  bool getOrHead = r.method == "GET" || r.method == "HEAD";
  w.headers.set("Accept-Ranges", "bytes");
  w.headers.set("ETag", etag);
  if (auto im = r.headers.get("If-Match"); im && !etagMatch(*im, etag, false)) {
    w.status = 412;
    w.body.clear();
    return;
  }
  if (auto inm = r.headers.get("If-None-Match"); inm && etagMatch(*inm, etag, true)) {
    w.status = getOrHead ? 304 : 412;
    w.body.clear();
    return;
  }
  auto range = getOrHead ? r.headers.get("Range") : std::nullopt;
  // A Range under an If-Range that does not match the current entity is
  // ignored; we keep no modification time, so a date never matches.
  if (auto ir = r.headers.get("If-Range"); range && ir) {
    std::string v(trimOws(*ir));
    if (v.starts_with("W/") || v != etag) range.reset();
  }
  if (range) {
    std::uint64_t size = data.size();
    auto parsed = parseRanges(*range, size);
    if (!parsed) {
      w.headers.set("Content-Range", "bytes */" + std::to_string(size));
      httpError(w, parsed.error().message(), 416);
      return;
    }
    const std::vector<ByteRange>& ranges = *parsed;
    // One range is served on its own; several, which no client of one
    // stylesheet asks for, get the whole file.
    if (ranges.size() == 1) {
      w.status = 206;
      w.headers.set("Content-Range", contentRange(ranges[0], size));
      w.headers.set("Content-Type", ctype);
      w.body.assign(data.substr(ranges[0].start, ranges[0].length));
      return;
    }
  }
  w.status = 200;
  w.headers.set("Content-Type", ctype);
  w.body.assign(data);
}

}  // namespace

Handler fileServer(std::vector<EmbeddedFile> files, std::string dir) {
  struct Entry {
    EmbeddedFile file;
    std::string ctype;
    std::string etag;
  };
  auto entries = std::make_shared<std::vector<Entry>>();
  for (const auto& f : files) {
    if (f.path.starts_with(dir)) entries->push_back({f, contentTypeFor(f.path), etagOf(f.data)});
  }
  std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return a.file.path < b.file.path; });
  return [entries, dir](const Request& r, Response& w) {
    std::string_view rel = r.path;
    if (rel.starts_with("/")) rel.remove_prefix(1);
    if (rel == dir) {
      // The folder itself: one link per file directly inside it.
      std::string body = "<pre>\n";
      for (const auto& e : *entries) {
        std::string_view name = e.file.path.substr(dir.size());
        if (name.find('/') != std::string_view::npos) continue;
        body += "<a href=\"" + escapeText(escapePath(name)) + "\">" + escapeText(name) + "</a>\n";
      }
      body += "</pre>\n";
      w.status = 200;
      w.headers.set("Content-Type", "text/html; charset=utf-8");
      w.body = std::move(body);
      return;
    }
    for (const auto& e : *entries) {
      if (e.file.path == rel) {
        serveContent(r, w, e.file.data, e.ctype, e.etag);
        return;
      }
    }
    notFound(w);
  };
}

}  // namespace vorl::web
