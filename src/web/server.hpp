#pragma once
// The web viewer: a small read-only HTTP front end to the session notes of
// one repository. The list page shows recent commits with their sessions, the
// detail page one commit's session beside its diff; both are built from fresh
// git runs on every request.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "store/store.hpp"
#include "web/file_server.hpp"
#include "web/http.hpp"
#include "web/router.hpp"

namespace vorl::web {

// s with every line feed made a space; when that is longer than n bytes, cut
// at the last character boundary at or before byte n and followed by "…".
std::string truncate(std::string_view s, std::size_t n);

// The read-only file tree compiled into the program: static/style.css and
// static/keys.js.
const std::vector<EmbeddedFile>& assets();

// Limits of the list page.
inline constexpr std::int64_t kListLimit = 200;
inline constexpr std::size_t kPromptPreview = 120;
// The results the search page shows unless its address asks for more (n).
inline constexpr std::size_t kSearchLimit = 100;

// How listen serves; the defaults suit the web command.
struct ListenOptions {
  // A request's header must arrive within this time of the connection's
  // start or of the request's first byte.
  std::chrono::milliseconds headerTimeout{30000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idleTimeout{120000};
  // How long writing an answer may make no progress.
  std::chrono::milliseconds writeTimeout{60000};
  // Open connections at most; 0: the descriptor limit less a reserve for
  // git children and static answers.
  std::size_t maxConnections = 0;
  // Memory that the pages being built and sent may take together; 0: a
  // quarter of the machine's memory, between 64 MiB and 1 GiB.
  std::size_t pageMemory = 0;
  // Told once the address is bound when it is not a loopback address.
  std::function<void(const std::string&)> warn;
  // Told the bound port once listening.
  std::function<void(unsigned short)> listening;
};

// A request checked and routed, not yet answered: the decision is made once,
// and the transport reads from it whether the answer waits for git.
struct Dispatch {
  std::optional<Response> refused;  // the answer to a request refused before routing
  Routing routing;

  bool runsGit() const { return !refused && routing.cost() == Cost::Git; }
};

class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Answers one request in process: the Host check (when checkHost is
  // set), the router and the handlers, then Date and Content-Length. A HEAD
  // answer keeps its Content-Length and loses its body.
  Response respond(const Request& r, bool checkHost = false) const { return answer(r, dispatch(r, checkHost)); }

  // The two halves of respond: the checks and the routing, then the answer.
  Dispatch dispatch(const Request& r, bool checkHost) const;
  Response answer(const Request& r, const Dispatch& d) const;

  // Serves HTTP on addr ("host:port"; an empty host means every interface,
  // an empty addr port 80 on every interface) until serving fails. Only
  // requests whose Host is an IP literal, "localhost" or one of this
  // machine's names are served (others get 403), whatever the address, so
  // that a web page whose name was rebound to this machine cannot read the
  // viewer.
  Status listen(const std::string& addr, const ListenOptions& opts = {}) const;

 private:
  friend std::unique_ptr<Server> makeServer(std::unique_ptr<store::Store> store);
  explicit Server(std::unique_ptr<store::Store> s);

  void routes();
  void handleList(const Request& r, Response& w) const;
  void handleDetail(const Request& r, Response& w) const;
  void handleSearch(const Request& r, Response& w) const;
  void handleStats(const Request& r, Response& w) const;
  void handleWhy(const Request& r, Response& w) const;

  // The store a request's pages read: the server's own, bound to the
  // request's context when it has one.
  std::unique_ptr<store::Store> storeFor(const Request& r) const;

  std::unique_ptr<const store::Store> repo_;
  Mux mux_;
};

// Builds the server for a repository's store and registers the routes.
std::unique_ptr<Server> makeServer(std::unique_ptr<store::Store> store);

}  // namespace vorl::web
