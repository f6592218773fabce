/*
 * Implements the message model: header fields kept in order and matched case-insensitively,
 * request targets split into a percent-decoded path and an undecoded query, and Response filling
 * for errors and redirects. Request::make moves the caller's headers into the request only after
 * the target has parsed. queryValue decodes the query afresh on every call.
 */
#include "web/http.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "common/ascii.hpp"
#include "web/escape.hpp"

namespace vorl::web {

using ascii::iequals;

// ---------------------------------------------------------------------------
// Headers

void Headers::set(std::string_view name, std::string_view value) {
  // Deleting first drops every field of that name in any case, and the new one is appended: with
  // A, host, B, set("Host", x) leaves A, B, Host.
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

Result<Request> Request::make(std::string method, std::string target, Headers headers, unsigned version) {
  Request r;
  r.method = std::move(method);
  // Copied, not moved, because t views this parameter while the target is parsed.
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
  // Also refuses the asterisk form "*" and an empty target.
  if (t.empty() || t.front() != '/') return fail("invalid request target");
  std::size_t q = t.find('?');
  if (q != std::string_view::npos) {
    // Splitting on the raw "?" before decoding keeps an escaped "%3F" inside the path.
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
  // Plus signs become spaces before percent decoding, so "%2B" still yields a literal "+".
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
    // Empty pieces, as in "a=1&&b=2", are skipped.
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    // A pair without "=" has the value "", so a bare flag reads the same as an absent parameter.
    auto val = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !val) continue;  // a malformed pair is skipped
    // The first exact match wins: "all=1&all=2" gives "1".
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
    // An unlisted code gives an empty phrase, which redirect uses as its link text.
    default: return "";
  }
}

void httpError(Response& w, std::string_view msg, int status) {
  // A length set for an earlier body would not match the new one; other fields already set stay.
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
  // Other methods get an empty body and no Content-Type from here.
  w.body.clear();
  if (r.method == "GET" || r.method == "HEAD") {
    // Same escaping as element text, which also suits a quoted attribute.
    w.headers.set("Content-Type", "text/html; charset=utf-8");
    w.body = "<a href=\"" + escapeText(location) + "\">" + std::string(statusText(status)) + "</a>.\n\n";
  }
}

std::string httpDate() {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The reentrant form, as several threads may serve requests; if it fails, tm stays zeroed and
  // both table indexes are 0.
  gmtime_r(&now, &tm);
  // The formatted date is 29 characters, within the buffer.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace vorl::web
