#include "web/http.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

#include "web/template.hpp"

namespace vorl::web {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string lowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Headers

void Headers::set(std::string_view name, std::string_view value) {
  del(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return iequals(f.first, name); });
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (iequals(k, name)) out.push_back(v);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Requests

Result<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return fail("invalid URL escape " + std::string(s.substr(i, 3)));
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return fail("invalid URL escape " + std::string(s.substr(i, 3)));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

Result<Request> Request::make(std::string method, std::string target, Headers headers, unsigned version) {
  Request r;
  r.method = std::move(method);
  r.target = target;
  r.version = version;
  std::string_view t = target;
  // Absolute form (as sent to proxies): the authority replaces the Host field.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (t.size() >= scheme.size() && iequals(t.substr(0, scheme.size()), scheme)) {
      t.remove_prefix(scheme.size());
      std::size_t slash = t.find_first_of("/?");
      headers.set("Host", t.substr(0, slash));
      t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
      if (t.front() == '?') return fail("invalid request target");
      break;
    }
  }
  if (t.empty() || t.front() != '/') return fail("invalid request target");
  std::size_t q = t.find('?');
  if (q != std::string_view::npos) {
    r.rawQuery = std::string(t.substr(q + 1));
    t = t.substr(0, q);
  }
  auto p = percentDecode(t);
  if (!p) return fail(p.error());
  r.path = std::move(*p);
  r.headers = std::move(headers);
  return r;
}

namespace {

// Query decoding: "+" is a space, %xx escapes are decoded.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  auto d = percentDecode(plus);
  if (!d) return std::nullopt;
  return *d;
}

}  // namespace

std::string Request::queryValue(std::string_view name) const {
  std::string_view q = rawQuery;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    auto val = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !val) continue;  // a malformed pair is skipped
    if (*key == name) return *val;
  }
  return "";
}

// ---------------------------------------------------------------------------
// Answers

std::string_view statusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

void httpError(Response& w, std::string_view msg, int status) {
  w.headers.del("Content-Length");
  w.headers.set("Content-Type", "text/plain; charset=utf-8");
  w.headers.set("X-Content-Type-Options", "nosniff");
  w.status = status;
  w.body.assign(msg);
  w.body += '\n';
}

void notFound(Response& w) { httpError(w, "404 page not found", 404); }

void redirect(const Request& r, Response& w, const std::string& location, int status) {
  w.status = status;
  w.headers.set("Location", location);
  w.body.clear();
  if (r.method == "GET" || r.method == "HEAD") {
    // Same escaping as element text, which also suits a quoted attribute.
    w.headers.set("Content-Type", "text/html; charset=utf-8");
    w.body = "<a href=\"" + escapeText(location) + "\">" + std::string(statusText(status)) + "</a>.\n\n";
  }
}

// ---------------------------------------------------------------------------
// Paths

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // nothing
    } else if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  if (p.back() == '/') out += '/';
  return out;
}

std::string escapePath(std::string_view p) {
  return percentEncode(p, [](unsigned char c) {
    return (c < 0x80 && std::isalnum(c)) || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
  }, true);
}

// ---------------------------------------------------------------------------
// Host check

namespace {

bool isLoopbackV4(std::string_view h) {
  int parts = 0;
  int first = -1;
  while (true) {
    std::size_t dot = h.find('.');
    std::string_view part = h.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

bool isPort(std::string_view p) {
  return p.size() <= 5 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool hostIsLoopback(std::string_view host) {
  std::string h = lowerAscii(host);
  std::string_view name = h;
  if (name.starts_with("[")) {
    std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return false;
    return name.substr(0, close + 1) == "[::1]";
  }
  std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    if (!isPort(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  return name == "localhost" || isLoopbackV4(name);
}

// ---------------------------------------------------------------------------
// Router

void Mux::handle(std::string pattern, Handler h) { routes_.emplace_back(std::move(pattern), std::move(h)); }

const std::pair<std::string, Handler>* Mux::match(const std::string& path, std::string& redirectTo) const {
  const std::pair<std::string, Handler>* best = nullptr;
  bool exactSubtreeName = false;
  for (const auto& route : routes_) {
    const std::string& pat = route.first;
    bool hit = pat.ends_with('/') ? path.starts_with(pat) : path == pat;
    if (hit && (!best || pat.size() > best->first.size())) best = &route;
    if (!path.ends_with('/') && pat == path + "/") exactSubtreeName = true;
  }
  if (exactSubtreeName && !(best && best->first == path)) {
    redirectTo = path + "/";
    return nullptr;
  }
  return best;
}

std::string Mux::patternFor(const Request& r) const {
  if (r.method != "CONNECT" && cleanPath(r.path) != r.path) return "";
  std::string redirectTo;
  auto route = match(r.path, redirectTo);
  return route ? route->first : "";
}

void Mux::serve(const Request& r, Response& w) const {
  std::string query = r.rawQuery.empty() ? "" : "?" + r.rawQuery;
  if (r.method != "CONNECT") {
    std::string clean = cleanPath(r.path);
    if (clean != r.path) {
      redirect(r, w, escapePath(clean) + query, 301);
      return;
    }
  }
  std::string redirectTo;
  auto route = match(r.path, redirectTo);
  if (!redirectTo.empty()) {
    redirect(r, w, escapePath(redirectTo) + query, 301);
    return;
  }
  if (!route) {
    notFound(w);
    return;
  }
  route->second(r, w);
}

// ---------------------------------------------------------------------------
// Static files

namespace {

std::string contentTypeFor(std::string_view path) {
  std::size_t dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : lowerAscii(path.substr(dot));
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string etagOf(std::string_view data) {
  // FNV-1a over the content: stable across runs and builds of the same file.
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (int shift = 60; shift >= 0; shift -= 4) out += hex[(h >> shift) & 15];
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

std::string_view opaque(std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; }

bool strongMatch(const std::string& header, const std::string& etag) {
  for (const auto& t : etagList(header)) {
    if (t == "*" || (!t.starts_with("W/") && t == etag)) return true;
  }
  return false;
}

bool weakMatch(const std::string& header, const std::string& etag) {
  for (const auto& t : etagList(header)) {
    if (t == "*" || opaque(t) == etag) return true;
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

enum class RangeError { None, Invalid, NoOverlap };

RangeError parseRanges(std::string_view value, std::uint64_t size, std::vector<ByteRange>& out) {
  if (!value.starts_with("bytes=")) return RangeError::Invalid;
  value.remove_prefix(6);
  bool noOverlap = false;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view part = trimOws(value.substr(0, comma));
    if (!part.empty()) {
      std::size_t dash = part.find('-');
      if (dash == std::string_view::npos) return RangeError::Invalid;
      std::string_view a = trimOws(part.substr(0, dash));
      std::string_view b = trimOws(part.substr(dash + 1));
      if (a.empty()) {
        auto n = parseU64(b);
        if (!n) return RangeError::Invalid;
        if (*n == 0 || size == 0) {
          noOverlap = true;
        } else {
          std::uint64_t len = std::min(*n, size);
          out.push_back({size - len, len});
        }
      } else {
        auto s = parseU64(a);
        if (!s) return RangeError::Invalid;
        std::optional<std::uint64_t> e;
        if (!b.empty()) {
          e = parseU64(b);
          if (!e || *e < *s) return RangeError::Invalid;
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
  if (out.empty() && noOverlap) return RangeError::NoOverlap;
  return RangeError::None;
}

std::string contentRange(const ByteRange& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string boundary() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  std::string b;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t v = rng();
    for (int k = 0; k < 16; ++k) b += hex[(v >> (4 * k)) & 15];
  }
  return b;
}

void serveContent(const Request& r, Response& w, std::string_view data, const std::string& ctype,
                  const std::string& etag) {
  bool getOrHead = r.method == "GET" || r.method == "HEAD";
  w.headers.set("Accept-Ranges", "bytes");
  w.headers.set("ETag", etag);
  if (auto im = r.headers.get("If-Match"); im && !strongMatch(*im, etag)) {
    w.status = 412;
    w.body.clear();
    return;
  }
  if (auto inm = r.headers.get("If-None-Match"); inm && weakMatch(*inm, etag)) {
    if (getOrHead) {
      w.status = 304;
      w.body.clear();
      return;
    }
    w.status = 412;
    w.body.clear();
    return;
  }
  auto range = r.headers.get("Range");
  if (range && getOrHead) {
    // A Range under an If-Range that does not match the current entity is
    // ignored; we keep no modification time, so a date never matches.
    if (auto ir = r.headers.get("If-Range"); ir) {
      std::string v(trimOws(*ir));
      if (v.starts_with("W/") || v != etag) range.reset();
    }
  }
  if (range && getOrHead) {
    std::vector<ByteRange> ranges;
    std::uint64_t size = data.size();
    auto err = parseRanges(*range, size, ranges);
    if (err != RangeError::None) {
      w.headers.set("Content-Range", "bytes */" + std::to_string(size));
      httpError(w, err == RangeError::NoOverlap ? "invalid range: failed to overlap" : "invalid range", 416);
      return;
    }
    std::uint64_t total = 0;
    for (const auto& br : ranges) total += br.length;
    // Ranges that together ask for more than the file are served whole: a
    // client asking for many overlapping pieces gets no amplification.
    if (!ranges.empty() && total <= size) {
      w.status = 206;
      if (ranges.size() == 1) {
        w.headers.set("Content-Range", contentRange(ranges[0], size));
        w.headers.set("Content-Type", ctype);
        w.body.assign(data.substr(ranges[0].start, ranges[0].length));
        return;
      }
      std::string b = boundary();
      w.headers.set("Content-Type", "multipart/byteranges; boundary=" + b);
      std::string body;
      for (const auto& br : ranges) {
        body += "--" + b + "\r\nContent-Range: " + contentRange(br, size) + "\r\nContent-Type: " + ctype + "\r\n\r\n";
        body += data.substr(br.start, br.length);
        body += "\r\n";
      }
      body += "--" + b + "--\r\n";
      w.body = std::move(body);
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

std::string httpDate() {
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace vorl::web
