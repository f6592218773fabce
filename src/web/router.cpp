/*
 * Cleans request paths and chooses, once per request, what answers it. `route` first redirects
 * (301) any non-CONNECT request whose path is not in clean form. It then redirects a path that
 * names a subtree pattern without its final slash, and otherwise takes the longest matching
 * pattern. `serve` acts on that decision: a redirect, a 404, or the chosen route's handler. A
 * `Routing` holds a pointer into `routes_`, so registering routes after routing has begun can
 * reallocate the vector and leave earlier Routings dangling.
 */
#include "web/router.hpp"

#include <vector>

#include "web/escape.hpp"

namespace vorl::web {

std::string cleanPath(std::string_view p) {
  // Returning here also keeps `p.back()` below from reading an empty view.
  if (p.empty()) return "/";
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // `<=` gives the text after the last slash a pass of its own. For "/a/b" the segments are "",
  // "a" and "b"; for "/a/" the final pass sees the empty segment at `i == p.size()` and skips it.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    // Empty segments come from a leading slash or from "//", and are dropped like ".".
    if (seg.empty() || seg == ".") {
      // nothing
    } else if (seg == "..") {
      // A ".." above the root has nothing to remove and is dropped: "/.." gives "/" and "/../a/"
      // gives "/a/".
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
  // When every segment is gone ("//", "/a/..") the result is "/"; returning here keeps the
  // final-slash step from making "//".
  if (out.empty()) return "/";
  // "/a/b/../" gives "/a/", but "/a/." gives "/a", since only the original final character
  // decides.
  if (p.back() == '/') out += '/';
  return out;
}

void Mux::handle(std::string pattern, Handler h, Cost cost) {
  routes_.push_back(Route{std::move(pattern), std::move(h), cost});
}

Routing Mux::route(const Request& r) const {
  Routing d;
  // The raw query rides along unchanged on either redirect.
  std::string query = r.rawQuery.empty() ? "" : "?" + r.rawQuery;
  if (r.method != "CONNECT") {
    std::string clean = cleanPath(r.path);
    if (clean != r.path) {
      // `r.path` is matched and cleaned in decoded form, so the Location is escaped again:
      // "/x%20y//" becomes "/x%20y/".
      d.redirect = escapePath(clean) + query;
      return d;
    }
  }
  const Route* best = nullptr;
  bool subtreeName = false;  // the path names a subtree without its final slash
  for (const auto& route : routes_) {
    const std::string& pat = route.pattern;
    // "/commit/" takes "/commit/abc"; "/search" takes only "/search" itself.
    bool hit = pat.ends_with('/') ? r.path.starts_with(pat) : r.path == pat;
    // The longer pattern wins whatever the registration order; on equal length the strict `>`
    // keeps the earlier one.
    if (hit && (!best || pat.size() > best->pattern.size())) best = &route;
    // A path such as "/commit" against the pattern "/commit/" is one byte shorter and a prefix of
    // it.
    if (!r.path.ends_with('/') && pat.size() == r.path.size() + 1 && pat.starts_with(r.path)) subtreeName = true;
  }
  // An exact pattern equal to the path outranks the slash redirect. "/commit?all=1&x" becomes
  // "/commit/?all=1&x".
  if (subtreeName && !(best && best->pattern == r.path)) {
    d.redirect = escapePath(r.path + "/") + query;
    return d;
  }
  d.route = best;
  return d;
}

void Mux::serve(const Request& r, const Routing& d, Response& w) const {
  if (!d.redirect.empty()) {
    // Every method gets the 301, POST included.
    redirect(r, w, d.redirect, 301);
  } else if (d.route == nullptr) {
    notFound(w);
  } else {
    d.route->handler(r, w);
  }
}

}  // namespace vorl::web
