#pragma once
// The HTTP message model the viewer's handlers work with, independent of the
// network library: a parsed request, a response being built, error answers and
// redirects.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/process.hpp"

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
  // What the git work of answering it may spend (set by the transport for
  // pages that run git): the client going away cancels it, and the output it
  // collects counts against the server's memory budget.
  const proc::Context* context = nullptr;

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

// The current time as HTTP dates are written: the English day and month
// abbreviations, the clock in UTC, "GMT" ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string httpDate();

}  // namespace vorl::web
