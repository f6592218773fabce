// The server object: construction, the route table, and answering one
// request in process. The network side lives in listen.cpp.
#include "web/server.hpp"

#include "web/host_check.hpp"

namespace vorl::web {

// ---------------------------------------------------------------------------
// Construction and routes

Server::Server(std::unique_ptr<store::Store> s) : repo_(std::move(s)) {}

Server::~Server() = default;

std::unique_ptr<Server> makeServer(std::unique_ptr<store::Store> repo) {
  std::unique_ptr<Server> s(new Server(std::move(repo)));
  s->routes();
  return s;
}

void Server::routes() {
  mux_.handle(
      "/", [this](const Request& r, Response& w) { handleList(r, w); }, Cost::Git);
  mux_.handle(
      "/commit/", [this](const Request& r, Response& w) { handleDetail(r, w); }, Cost::Git);
  mux_.handle(
      "/search", [this](const Request& r, Response& w) { handleSearch(r, w); }, Cost::Git);
  mux_.handle(
      "/stats", [this](const Request& r, Response& w) { handleStats(r, w); }, Cost::Git);
  mux_.handle(
      "/why", [this](const Request& r, Response& w) { handleWhy(r, w); }, Cost::Git);
  mux_.handle("/healthz", [](const Request&, Response& w) {
    w.status = 200;
    w.headers.set("Content-Type", "text/plain; charset=utf-8");
    w.body = "ok";
  });
  mux_.handle("/static/", fileServer(assets(), "static/"));
}

namespace {

// The answer to a request that must be refused before routing, or nullopt.
std::optional<Response> precheck(const Request& r, bool checkHost) {
  Response w;
  auto hosts = r.headers.values("Host");
  if (hosts.size() > 1) {
    httpError(w, "400 Bad Request: too many Host headers", 400);
  } else if (hosts.empty() && r.version >= 11) {
    httpError(w, "400 Bad Request: missing required Host header", 400);
  } else if (checkHost && !hosts.empty() && !hostAllowed(hosts[0], machineNames())) {
    // A request without Host (HTTP/1.0) did not come from a browser, which
    // always names the host; only a named foreign host is refused.
    httpError(w, "403 forbidden: host not allowed", 403);
    return w;
  } else {
    return std::nullopt;
  }
  w.headers.set("Connection", "close");
  return w;
}

}  // namespace

Dispatch Server::dispatch(const Request& r, bool checkHost) const {
  Dispatch d;
  d.refused = precheck(r, checkHost);
  if (!d.refused) d.routing = mux_.route(r);
  return d;
}

Response Server::answer(const Request& r, const Dispatch& d) const {
  Response w;
  if (d.refused) {
    w = *d.refused;
  } else {
    mux_.serve(r, d.routing, w);
  }
  w.headers.set("Date", httpDate());
  bool bodiless = w.status == 304 || w.status == 204 || w.status < 200;
  if (bodiless) {
    w.headers.del("Content-Length");
    w.body.clear();
  } else {
    w.headers.set("Content-Length", std::to_string(w.body.size()));
  }
  if (r.method == "HEAD") w.body.clear();
  return w;
}

}  // namespace vorl::web
