#pragma once
// The HTTP model the viewer's handlers work with, independent of the network
// library: a parsed request, a response being built, the route table with its
// path cleaning and redirects, error answers, the static-file handler over the
// embedded tree and the Host check against DNS rebinding.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace vorl::web {

// Header fields in the order they were set; names compare case-insensitively.
class Headers {
 public:
  // Replaces every field of that name by one with this value.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  std::optional<std::string> get(std::string_view name) const;
  // Every value of the field, in order.
  std::vector<std::string> values(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method = "GET";
  std::string target = "/";  // the request target as sent
  std::string path = "/";    // its path, percent escapes decoded
  std::string rawQuery;      // after "?", not decoded
  unsigned version = 11;     // 10 or 11
  Headers headers;

  // Builds a request from a method, an origin-form or absolute-form target
  // and header fields. Fails on a target that is not a valid URL path
  // (bad percent escape, not starting with "/").
  static Result<Request> make(std::string method, std::string target, Headers headers = {},
                              unsigned version = 11);

  // The first value of the query parameter `name` ("" when absent).
  std::string queryValue(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
};

using Handler = std::function<void(const Request&, Response&)>;

// The reason phrase of a status code ("Moved Permanently").
std::string_view statusText(int status);

// Answers with status and a one-line plain-text body: msg followed by a line
// feed, content type "text/plain; charset=utf-8", "X-Content-Type-Options:
// nosniff", and no Content-Length left over from earlier.
void httpError(Response& w, std::string_view msg, int status);

// "404 page not found".
void notFound(Response& w);

// A 301 to `location`; GET and HEAD get a short HTML body linking to it.
void redirect(const Request& r, Response& w, const std::string& location, int status = 301);

// The path in clean form: collapse "//", resolve "." and "..", keep a final
// slash when the original had one. "" becomes "/".
std::string cleanPath(std::string_view p);

// Decodes %xx escapes; fails on a malformed escape.
Result<std::string> percentDecode(std::string_view s);

// Escapes a decoded path for a Location header: RFC 3986 path characters stay,
// every other byte becomes %XX.
std::string escapePath(std::string_view p);

// Whether a Host header value names this machine's loopback interface:
// "localhost", a 127.x.y.z address or "[::1]", each with or without a port.
bool hostIsLoopback(std::string_view host);

// The router: patterns ending in "/" take their subtree, others match the
// path exactly; the longest matching pattern wins.
class Mux {
 public:
  void handle(std::string pattern, Handler h);
  // Cleans and redirects as needed, then calls the matching handler.
  void serve(const Request& r, Response& w) const;
  // The pattern that would answer `r` once its path is clean, or "" when the
  // router itself answers (a redirect or no match).
  std::string patternFor(const Request& r) const;

 private:
  // The handler for a clean path, or nullptr; sets `redirectTo` when the
  // path names a subtree without its final slash.
  const std::pair<std::string, Handler>* match(const std::string& path, std::string& redirectTo) const;
  std::vector<std::pair<std::string, Handler>> routes_;
};

// One file of the embedded tree.
struct EmbeddedFile {
  std::string_view path;  // "static/style.css"
  std::string_view data;
};

// Serves the embedded files below `dir` ("static/") at the request path
// without its leading slash: content type by extension, ETag with
// If-None-Match / If-Match / If-Range, single and multiple byte ranges,
// "Accept-Ranges: bytes", a one-link-per-file listing for the folder itself,
// 404 "404 page not found" otherwise.
Handler fileServer(std::vector<EmbeddedFile> files, std::string dir);

// "Mon, 02 Jan 2006 15:04:05 GMT" for now.
std::string httpDate();

}  // namespace vorl::web
