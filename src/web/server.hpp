#pragma once
// The web viewer: a small read-only HTTP front end to the session notes of
// one repository. The list page shows recent commits with their sessions, the
// detail page one commit's session beside its diff; both are built from fresh
// git runs on every request.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "gitutil/git.hpp"
#include "web/file_server.hpp"
#include "web/http.hpp"
#include "web/router.hpp"

namespace vorl::web {

// s with every line feed made a space, cut to its first n bytes followed by
// "…" when it is longer than n bytes.
std::string truncate(std::string_view s, std::size_t n);

// The read-only file tree compiled into the program: templates/list.html,
// templates/detail.html and static/style.css.
const std::vector<EmbeddedFile>& assets();

// Limits of the list page.
inline constexpr std::int64_t kListLimit = 200;
inline constexpr std::size_t kPromptPreview = 120;

class TemplateSet;
class Value;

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

  // Answers one request in process: the Host check (when restrictHost is
  // set), the router and the handlers, then Date and Content-Length. A HEAD
  // answer keeps its Content-Length and loses its body.
  Response ServeHTTP(const Request& r, bool restrictHost = false) const { return answer(r, dispatch(r, restrictHost)); }

  // The two halves of ServeHTTP: the checks and the routing, then the answer.
  Dispatch dispatch(const Request& r, bool restrictHost) const;
  Response answer(const Request& r, const Dispatch& d) const;

  // Serves HTTP on addr ("host:port"; an empty host means every interface,
  // an empty addr port 80 on every interface) until serving fails. When the
  // address is a loopback address, only requests whose Host names the
  // loopback interface are served (others get 403), so that a web page whose
  // name was rebound to 127.0.0.1 cannot read the viewer.
  Status Listen(const std::string& addr) const;

 private:
  friend std::unique_ptr<Server> NewServer(gitutil::Repo repo);
  Server(gitutil::Repo r, TemplateSet t);

  void routes();
  void handleList(const Request& r, Response& w) const;
  void handleDetail(const Request& r, Response& w) const;
  void render(Response& w, std::string_view name, const Value& data) const;

  gitutil::Repo repo;
  std::unique_ptr<const TemplateSet> tmpl;
  Mux mux;
};

// Builds the server for repo: parses the embedded templates (a parse failure
// ends the program: the shipped templates always parse) and registers the
// routes.
std::unique_ptr<Server> NewServer(gitutil::Repo repo);

}  // namespace vorl::web
