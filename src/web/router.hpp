#pragma once
// The route table: path cleaning with its redirects, and the choice of a
// handler by the request path (every method and every host reach the same
// handler).
#include <string>
#include <string_view>
#include <vector>

#include "web/http.hpp"

namespace vorl::web {

// The path in clean form: collapse "//", resolve "." and "..", keep a final
// slash when the original had one. "" becomes "/".
std::string cleanPath(std::string_view p);

// What answering through a route costs: Quick handlers answer from memory,
// Git handlers wait for git and so belong on a worker thread.
enum class Cost { Quick, Git };

struct Route {
  std::string pattern;
  Handler handler;
  Cost cost = Cost::Quick;
};

// The router's decision for one request, made once: a redirect, a route, or
// neither (404).
struct Routing {
  const Route* route = nullptr;
  std::string redirect;  // the Location of a 301, when not empty

  Cost cost() const { return route != nullptr ? route->cost : Cost::Quick; }
};

// Patterns ending in "/" take their subtree, others match the path exactly;
// the longest matching pattern wins. A path not in clean form, or naming a
// subtree without its final slash, is redirected (query string kept).
class Mux {
 public:
  void handle(std::string pattern, Handler h, Cost cost = Cost::Quick);
  Routing route(const Request& r) const;
  // Answers r as decided by route(r).
  void serve(const Request& r, const Routing& d, Response& w) const;
  void serve(const Request& r, Response& w) const { serve(r, route(r), w); }

 private:
  std::vector<Route> routes_;
};

}  // namespace vorl::web
