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
#include "session/session.hpp"
#include "web/http.hpp"
#include "web/template.hpp"

namespace vorl::web {

// One commit of the list page.
struct listRow {
  std::string ShortSHA;
  std::string SHA;
  std::string Date;  // year-month-day
  std::string Subject;
  bool HasSession = false;
  std::string Prompt;  // shortened for one table cell
};

// The data of "list.html".
struct listPage {
  std::string Repo;
  std::vector<listRow> Rows;
  bool ShowAll = false;
};

// The data of "detail.html".
struct detailPage {
  std::string Repo;
  std::string SHA;  // the revision as it stood in the address
  std::optional<session::Session> Session;
  std::string Diff;
};

// The template data of each record. A session's Timestamp becomes a record
// with IsZero (boolean) and Show (the "2006-01-02 15:04:05 MST" layout).
Value toValue(const listRow& r);
Value toValue(const listPage& p);
Value toValue(const session::Session& s);
Value toValue(const detailPage& p);

// s with every line feed made a space, cut to its first n bytes followed by
// "…" when it is longer than n bytes.
std::string truncate(std::string_view s, std::size_t n);

// The read-only file tree compiled into the program: templates/list.html,
// templates/detail.html and static/style.css.
const std::vector<EmbeddedFile>& assets();

// The page definitions of every embedded "templates/*.html" file.
Result<TemplateSet> parsePages();

// Limits of the list page.
inline constexpr std::int64_t kListLimit = 200;
inline constexpr std::size_t kPromptPreview = 120;

class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Answers one request in process: the Host check (when restrictHost is
  // set), the router and the handlers, then Date and Content-Length. A HEAD
  // answer keeps its Content-Length and loses its body.
  Response ServeHTTP(const Request& r, bool restrictHost = false) const;

  // Whether answering r runs git (and so belongs on a worker thread).
  bool runsGit(const Request& r) const;

  // Serves HTTP on addr ("host:port"; an empty host means every interface,
  // an empty addr port 80 on every interface) until serving fails. When the
  // address is a loopback address, only requests whose Host names the
  // loopback interface are served (others get 403), so that a web page whose
  // name was rebound to 127.0.0.1 cannot read the viewer.
  Status Listen(const std::string& addr) const;

 private:
  friend std::unique_ptr<Server> NewServer(gitutil::Repo repo);
  explicit Server(gitutil::Repo r, TemplateSet t);

  void routes();
  void handleList(const Request& r, Response& w) const;
  void handleDetail(const Request& r, Response& w) const;
  void render(Response& w, std::string_view name, const Value& data) const;

  gitutil::Repo repo;
  TemplateSet tmpl;
  Mux mux;
};

// Builds the server for repo: parses the embedded templates (a parse failure
// ends the program: the shipped templates always parse) and registers the
// routes.
std::unique_ptr<Server> NewServer(gitutil::Repo repo);

}  // namespace vorl::web
