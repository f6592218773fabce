// `vorl web` end to end: the built program serves a real scratch repository
// and is spoken to over raw sockets (redirects are not followed). Every socket
// operation and the server process itself are bounded by time limits; the
// server is killed when its fixture ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "common/unique_fd.hpp"
#include "harness.hpp"
#include "support/loopback.hpp"

extern char** environ;

namespace vorl::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIoTimeoutMs = 10000;

// The TCP port a process listens on, read from the kernel's socket tables:
// the server is started on port 0, so no other program on the machine can
// take its port between a pick and the bind.
int listeningPort(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto target = std::filesystem::read_symlink(it->path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream f(proc + table);
    std::string line;
    std::getline(f, line);  // the column heads
    while (std::getline(f, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retrans, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >> inode;
      if (state == "0A" && inodes.contains(inode)) return std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
    }
  }
  return 0;
}

// A connected client socket, closed when it goes out of scope.
class Sock {
 public:
  explicit Sock(int port) : fd_(test::connectLoopback(port)) {}

  bool ok() const { return fd_.valid(); }

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads more bytes into the buffer; false on end of stream, error or time-out.
  bool fill(int timeoutMs) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_.get(), tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  std::string& buffer() { return buf_; }

 private:
  UniqueFd fd_;
  std::string buf_;
};

struct Resp {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool complete = false;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// Reads one response from s; a HEAD answer (or a 304) has no body whatever
// its Content-Length says.
Resp readResponse(Sock& s, bool noBody = false, int timeoutMs = kIoTimeoutMs) {
  Resp r;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto left = [&] {
    return static_cast<int>(std::max<long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  std::size_t end;
  while ((end = s.buffer().find("\r\n\r\n")) == std::string::npos) {
    if (!s.fill(left())) return r;
  }
  std::istringstream head(s.buffer().substr(0, end));
  std::string line;
  std::getline(head, line);
  r.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace(name, line.substr(colon + 2));
  }
  s.buffer().erase(0, end + 4);
  std::size_t len = 0;
  if (!noBody && r.status != 304 && r.has("content-length")) len = std::stoul(r.header("content-length"));
  while (s.buffer().size() < len) {
    if (!s.fill(left())) return r;
  }
  r.body = s.buffer().substr(0, len);
  s.buffer().erase(0, len);
  r.complete = true;
  return r;
}

// The running `vorl web`, killed when the object dies.
class WebProcess {
 public:
  WebProcess(const TempDir& dir, const std::string& repo, const std::string& addr,
             std::vector<std::string> extraEnv = {}, const std::string& errPath = "/dev/null",
             std::vector<std::string> extraArgs = {}) {
    std::vector<std::string> args = {"env"};
    for (const auto& e : dir.env()) args.push_back(e);
    for (const auto& e : extraEnv) args.push_back(e);
    for (const auto& a : {vorlBin(), std::string("web"), std::string("--repo"), repo, std::string("--addr"), addr}) {
      args.push_back(a);
    }
    for (const auto& a : extraArgs) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    outFd_ = UniqueFd(out[0]);
    const UniqueFd childOut(out[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, childOut.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (::posix_spawnp(&pid_, "env", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }

  ~WebProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The first line on standard output, then waits until the server listens
  // and accepts on its port.
  std::string waitReady() {
    std::string line;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{outFd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c[256];
      ssize_t n = ::read(outFd_.get(), c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<std::size_t>(n));
    }
    while (Clock::now() < deadline && (port_ = listeningPort(pid_)) == 0) ::usleep(20000);
    while (Clock::now() < deadline && !Sock(port_).ok()) ::usleep(20000);
    return line;
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  UniqueFd outFd_;
  int port_ = 0;
};

std::string note(const std::string& prompt, const std::string& extra = "") {
  std::string esc;
  for (char c : prompt) {
    if (c == '"' || c == '\\') {
      esc += '\\';
      esc += c;
    } else if (c == '\n') {
      esc += "\\n";
    } else {
      esc += c;
    }
  }
  return "{\"version\":1,\"commit_sha\":\"\",\"message\":\"msg\",\"prompt\":\"" + esc +
         "\",\"reasoning\":\"\",\"test_output\":\"\",\"feedback\":\"\",\"agent\":\"claude\",\"author\":\"Test "
         "User <test@example.com>\",\"timestamp\":\"2024-05-01T10:00:00Z\",\"diff_stat\":\"\"" +
         extra + "}";
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

int countDir(const std::string& path) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(path, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::ifstream f(it->path() / "stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces, the last ")" ends it.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid) out.push_back(std::stoi(it->path().filename().string()));
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A repository with five commits, three of them carrying notes, and the
// server on it.
class WebTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    repo_ = new TempRepo();
    plain_ = repo_->commitFile("a.txt", "a\n", "plain commit");
    long_ = repo_->commitFile("b.txt", "b\n", "long prompt");
    repo_->git({"notes", "--ref=refs/notes/sessions", "add", "-f", "-m", note(std::string(200, 'p')), long_});
    tricky_ = repo_->commitFile("c.txt", "<c> & +\n", "Fix <b> & \"quotes\" 'single' + plus");
    // 119 ASCII bytes then "é": byte 120 falls inside the two-byte character.
    trickyPrompt_ = "one\ntwo <b>&\"'+ " + std::string(103, 'x') + "\xC3\xA9 tail";
    repo_->git({"notes", "--ref=refs/notes/sessions", "add", "-f", "-m", note(trickyPrompt_), tricky_});
    broken_ = repo_->commitFile("d.txt", "d\n", "broken note");
    repo_->git({"notes", "--ref=refs/notes/sessions", "add", "-f", "-m", "not json at all", broken_});
    head_ = repo_->commitFile("e.txt", "e\n", "newest, no note");
    server_ = new WebProcess(*repo_, repo_->root(), "127.0.0.1:0");
    ready_ = server_->waitReady();
    port_ = server_->port();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete repo_;
  }

  static Resp get(const std::string& target, const std::string& method = "GET", const std::string& extra = "") {
    Sock s(port_);
    EXPECT_TRUE(s.ok());
    s.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + extra +
           "Connection: close\r\n\r\n");
    Resp r = readResponse(s, method == "HEAD");
    EXPECT_TRUE(r.complete) << target;
    return r;
  }

  static void expectError(const Resp& r, int status, const std::string& body) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("content-length"), std::to_string(body.size()));
  }

  // An error told on a page of the viewer's own, with the way back.
  static void expectErrorPage(const Resp& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_TRUE(contains(r.body, "<p class=\"error\">" + message + "</p>")) << r.body;
    EXPECT_TRUE(contains(r.body, "<a href=\"/\">Back to the sessions</a>")) << r.body;
    EXPECT_TRUE(r.body.ends_with("</html>"));
  }

  static inline TempRepo* repo_;
  static inline WebProcess* server_;
  static inline int port_;
  static inline std::string ready_;
  static inline std::string plain_, long_, tricky_, trickyPrompt_, broken_, head_;
};

TEST_F(WebTest, StartupLine) {
  // Printed once bound, with the port it got.
  EXPECT_NE(port_, 0);
  EXPECT_EQ(ready_, "serving sessions for " + repo_->root() + " at http://127.0.0.1:" + std::to_string(port_) + "\n");
}

TEST_F(WebTest, ListPage) {
  Resp r = get("/");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
  EXPECT_TRUE(r.has("date"));
  EXPECT_TRUE(r.body.ends_with("</html>"));
  EXPECT_TRUE(contains(r.body, "<a href=\"/?all=1\">show all commits</a>"));
  // Sessions only, newest first; the note that does not decode still counts.
  std::size_t a = r.body.find("/commit/" + broken_), b = r.body.find("/commit/" + tricky_),
              c = r.body.find("/commit/" + long_);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_FALSE(contains(r.body, head_));
  EXPECT_FALSE(contains(r.body, plain_));
  EXPECT_FALSE(contains(r.body, "no-session"));

  EXPECT_TRUE(contains(r.body, "<td class=\"prompt\">" + std::string(120, 'p') + "\xE2\x80\xA6</td>"));
  EXPECT_TRUE(contains(r.body, "<td class=\"subject\">Fix &lt;b&gt; &amp; &#34;quotes&#34; &#39;single&#39; &#43; "
                               "plus</td>"));
  // Cut before the character that byte 120 falls in.
  std::string wantPrompt = "one two &lt;b&gt;&amp;&#34;&#39;&#43; " + std::string(103, 'x') + "\xE2\x80\xA6";
  EXPECT_TRUE(contains(r.body, "<td class=\"prompt\">" + wantPrompt + "</td>")) << r.body;
  EXPECT_TRUE(contains(r.body, "<tr class=\"has-session\">\n          <td class=\"sha\"><a data-nav href=\"/commit/" +
                                   broken_ + "\">" + broken_.substr(0, 7) + "</a></td>"));
  EXPECT_TRUE(contains(r.body, "<td class=\"prompt\"></td>"));

  for (const char* same : {"/?all=true", "/?all=0", "/?all=01", "/?all="}) {
    EXPECT_EQ(get(same).body, r.body) << same;
  }

  Resp all = get("/?all=1");
  ASSERT_EQ(all.status, 200);
  EXPECT_TRUE(contains(all.body, "<a href=\"/\">show sessions only</a>"));
  for (const auto& sha : {head_, broken_, tricky_, long_, plain_}) EXPECT_TRUE(contains(all.body, sha)) << sha;
  EXPECT_TRUE(contains(all.body, "<tr class=\"no-session\">"));
  EXPECT_TRUE(contains(all.body, "<span class=\"muted\">— no session —</span>"));
}

TEST_F(WebTest, DetailPages) {
  Resp head = get("/commit/HEAD");
  ASSERT_EQ(head.status, 200);
  EXPECT_TRUE(contains(head.body, "<title>HEAD · sessions</title>"));
  EXPECT_TRUE(contains(head.body, "<p class=\"empty\">This commit has no recorded session.</p>"));
  EXPECT_TRUE(contains(head.body, "<pre class=\"commit-head\">commit " + head_));
  EXPECT_TRUE(contains(head.body, "<a href=\"#file-1\">e.txt</a> <span class=\"file-status\">added</span>"));
  EXPECT_TRUE(head.body.ends_with("</html>"));

  Resp tricky = get("/commit/" + tricky_);
  ASSERT_EQ(tricky.status, 200);
  EXPECT_TRUE(contains(tricky.body, "<dt>recorded</dt><dd>2024-05-01 10:00:00 UTC</dd>"));
  EXPECT_TRUE(contains(tricky.body, "<p>one\ntwo &lt;b&gt;&amp;&#34;&#39;&#43; "));
  // The added line of the diff, numbered.
  EXPECT_TRUE(contains(
      tricky.body, "<tr class=\"add\"><td class=\"ln\"></td><td class=\"ln\"><a href=\"/why?commit=" + tricky_ +
                       "&amp;path=c.txt&amp;line=1\" aria-label=\"why line 1\">1</a></td><td class=\"code\">&lt;c&gt; "
                       "&amp; &#43;</td></tr>"));
  // The line's link leads to the commit that gave it, with its session.
  Resp why = get("/why?commit=" + tricky_ + "&path=c.txt&line=1");
  EXPECT_EQ(why.status, 200) << why.body;
  EXPECT_TRUE(contains(why.body, "<h2><a class=\"sha\" href=\"/commit/" + tricky_ + "\">" + tricky_.substr(0, 12) +
                                     "</a> Fix &lt;b&gt; &amp; &#34;quotes&#34; &#39;single&#39; &#43; plus</h2>"))
      << why.body;
  EXPECT_TRUE(contains(why.body, "<p>one\ntwo &lt;b&gt;&amp;&#34;&#39;&#43; "));

  // A note that holds no session still shows its commit.
  Resp broken = get("/commit/" + broken_);
  EXPECT_EQ(broken.status, 200);
  EXPECT_TRUE(contains(broken.body, "<pre class=\"commit-head\">commit " + broken_)) << broken.body;
  EXPECT_TRUE(contains(broken.body, "<pre class=\"field\">not json at all</pre>")) << broken.body;

  // A revision git cannot resolve is a page that says so.
  expectErrorPage(get("/commit/nosuchrev"), 404, "no commit named &#39;nosuchrev&#39;");
  expectErrorPage(get("/commit/nosuchrev.diff"), 404, "no commit named &#39;nosuchrev&#39;");
  expectErrorPage(get("/commit/-n"), 404, "not a revision: &#34;-n&#34;");
  for (const char* t : {"/commit/", "/commit/a%2Fb", "/commit/HEAD/x"}) {
    expectErrorPage(get(t), 404, "There is no page at this address.");
  }

  // The raw diff is git's display, whole.
  Resp raw = get("/commit/" + tricky_ + ".diff");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(raw.body, repo_->git({"show", tricky_}));
}

TEST_F(WebTest, SearchPage) {
  // The list page has the search field.
  EXPECT_TRUE(contains(get("/").body, "<form class=\"search\" action=\"/search\" method=\"get\" role=\"search\">"));

  // The tricky prompt's "two <b>&..." line, found across its line feed and
  // escaped as on every page; the note that does not decode is named.
  Resp r = get("/search?q=one%0Atwo+%3Cb%3E");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(contains(r.body, "value=\"one\ntwo &lt;b&gt;\"")) << r.body;
  EXPECT_TRUE(contains(r.body, "<p class=\"count\">1 session</p>")) << r.body;
  EXPECT_TRUE(contains(r.body, "<a class=\"sha\" data-nav href=\"/commit/" + tricky_ + "#session-1-prompt\">" +
                                   tricky_.substr(0, 12) + "</a>"));
  EXPECT_TRUE(contains(r.body, "<span class=\"subject\">msg</span>"));
  EXPECT_TRUE(contains(
      r.body,
      "<a class=\"field\" href=\"/commit/" + tricky_ +
          "#session-1-prompt\">prompt</a> <span class=\"text\"><mark>one\ntwo &lt;b&gt;</mark>&amp;&#34;&#39;&#43; " +
          std::string(35, 'x') + "\xE2\x80\xA6</span>"))
      << r.body;
  // A plain note is text, not a broken session.
  EXPECT_FALSE(contains(r.body, "does not decode")) << r.body;
  EXPECT_FALSE(contains(r.body, "<b>"));

  // Filters as query parameters; no result; the limit.
  EXPECT_TRUE(contains(get("/search?q=claude&in=agent").body, "<p class=\"count\">2 sessions</p>"));
  EXPECT_TRUE(contains(get("/search?q=claude&agent=codex").body, "<p class=\"count\">0 sessions</p>"));
  EXPECT_TRUE(contains(get("/search?q=claude&in=agent&n=1").body, "<p class=\"count\">the newest 1 of 2 sessions</p>"));
  EXPECT_TRUE(contains(get("/search?q=CLAUDE&case=ignore&in=agent").body, "<p class=\"count\">2 sessions</p>"));
  EXPECT_TRUE(contains(get("/search?q=CLAUDE&in=agent").body, "<p class=\"count\">0 sessions</p>"));
  EXPECT_TRUE(contains(get("/search?q=x%7B103%7D&regex=1").body, "<p class=\"count\">1 session</p>"));

  // A bad request is answered 400 with the reason on the page.
  const struct {
    std::string target, error;
  } bad[] = {
      {"/search?q=(a&regex=1", "invalid regular expression: missing ): (a"},
      {"/search?q=x&in=nope",
       "unknown field &#34;nope&#34; (fields: prompt, reasoning, test_output, feedback, message, agent, text)"},
      {"/search?q=x&n=many", "the number of results must be a number (0 for all)"},
      {"/search?q=x&case=upper", "letter case must be smart, ignore or sensitive"},
      {"/search?q=x&range=--output%3D%2Ftmp%2Fx", "not a revision: &#34;--output=/tmp/x&#34;"},
  };
  for (const auto& c : bad) {
    Resp b = get(c.target);
    EXPECT_EQ(b.status, 400) << c.target;
    EXPECT_TRUE(contains(b.body, "<p class=\"error\">" + c.error + "</p>")) << c.target << "\n" << b.body;
  }
  // The empty form, and a foreign host refused as everywhere.
  Resp empty = get("/search");
  EXPECT_EQ(empty.status, 200);
  EXPECT_FALSE(contains(empty.body, "class=\"count\""));
  Sock s(port_);
  s.send("GET /search?q=p HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
  expectError(readResponse(s), 403, "403 forbidden: host not allowed\n");
  expectErrorPage(get("/search/x"), 404, "There is no page at this address.");
}

TEST_F(WebTest, RoutesAndStatic) {
  Resp ok = get("/healthz");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
  for (const char* t : {"/healthz/", "/index.html", "/templates/list.html"}) {
    expectErrorPage(get(t), 404, "There is no page at this address.");
  }
  expectError(get("/static/nope.css"), 404, "404 page not found\n");

  struct Redirect {
    const char* target;
    const char* location;
  } redirects[] = {
      {"/commit", "/commit/"},
      {"/static?v=1", "/static/?v=1"},
      {"/commit/../static/style.css", "/static/style.css"},
      {"//healthz", "/healthz"},
      {"/./?all=1", "/?all=1"},
  };
  for (const auto& rd : redirects) {
    Resp r = get(rd.target);
    EXPECT_EQ(r.status, 301) << rd.target;
    EXPECT_EQ(r.header("location"), rd.location) << rd.target;
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  }
  EXPECT_EQ(get("/commit").body, "<a href=\"/commit/\">Moved Permanently</a>.\n\n");

  std::ifstream f(std::string(VORL_SOURCE_DIR) + "/src/web/static/style.css", std::ios::binary);
  std::string css((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Resp s = get("/static/style.css");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.header("content-type"), "text/css; charset=utf-8");
  EXPECT_EQ(s.header("accept-ranges"), "bytes");
  EXPECT_EQ(s.body, css);
  std::string etag = s.header("etag");
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(get("/static/style.css", "GET", "If-None-Match: " + etag + "\r\n").status, 304);
  Resp part = get("/static/style.css", "GET", "Range: bytes=0-4\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, css.substr(0, 5));
  EXPECT_EQ(part.header("content-range"), "bytes 0-4/" + std::to_string(css.size()));
  Resp bad = get("/static/style.css", "GET", "Range: bytes=99999-\r\n");
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.header("content-range"), "bytes */" + std::to_string(css.size()));

  Resp listing = get("/static/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body, "<pre>\n<a href=\"keys.js\">keys.js</a>\n<a href=\"style.css\">style.css</a>\n</pre>\n");

  Resp head = get("/static/style.css", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(css.size()));
  EXPECT_EQ(get("/healthz", "POST").body, "ok");
}

TEST_F(WebTest, ForeignHostIsRefusedOnLoopback) {
  for (const char* host : {"evil.example", "evil.example:" , "attacker.test:8765"}) {
    Sock s(port_);
    s.send(std::string("GET / HTTP/1.1\r\nHost: ") + host + "\r\nConnection: close\r\n\r\n");
    expectError(readResponse(s), 403, "403 forbidden: host not allowed\n");
  }
  for (std::string host : {std::string("localhost:") + std::to_string(port_), std::string("127.0.0.1"),
                           std::string("[::1]:1")}) {
    Sock s(port_);
    s.send("GET /healthz HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(readResponse(s).status, 200) << host;
  }
}

TEST_F(WebTest, IdleAndHalfRequestClientsHoldNobodyUp) {
  std::string fdDir = "/proc/" + std::to_string(server_->pid()) + "/fd";
  int fdsBefore = countDir(fdDir);

  std::vector<Sock> idle;
  for (int i = 0; i < 64; ++i) {
    idle.emplace_back(port_);
    ASSERT_TRUE(idle.back().ok());
    idle.back().send("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
    Resp r = readResponse(idle.back());
    ASSERT_EQ(r.status, 200);  // kept alive, now idle
  }
  std::vector<Sock> half;
  for (int i = 0; i < 8; ++i) {
    half.emplace_back(port_);
    ASSERT_TRUE(half.back().ok());
    half.back().send("GET /?all=1 HTTP/1.1\r\nHost: loc");
  }

  // Answered within the read limit, far shorter than the header deadline
  // that the half requests wait out.
  Resp h = get("/healthz");
  EXPECT_EQ(h.body, "ok");
  EXPECT_EQ(get("/").status, 200);

  // An idle connection still serves its next request.
  idle[5].send("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(readResponse(idle[5]).body, "ok");

  idle.clear();
  half.clear();
  // Every connection's descriptor is released once the clients have gone.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (countDir(fdDir) > fdsBefore && Clock::now() < deadline) ::usleep(20000);
  EXPECT_LE(countDir(fdDir), fdsBefore);
}

TEST_F(WebTest, PipelinedAndOversizedRequests) {
  Sock s(port_);
  s.send("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\nHEAD /static/style.css HTTP/1.1\r\nHost: localhost\r\n\r\n"
         "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(readResponse(s).body, "ok");
  Resp head = readResponse(s, true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(readResponse(s).body, "ok");

  Sock big(port_);
  big.send("GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n");
  EXPECT_EQ(readResponse(big).status, 431);

  Sock noHost(port_);
  noHost.send("GET /healthz HTTP/1.1\r\n\r\n");
  EXPECT_EQ(readResponse(noHost).status, 400);

  // An HTTP/1.0 client that asks to keep the connection is told it is kept
  // (else it would wait for the close that never comes); one that does not
  // ask sees the connection closed.
  Sock old(port_);
  old.send("GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  Resp kept = readResponse(old);
  EXPECT_EQ(kept.body, "ok");
  EXPECT_EQ(kept.header("connection"), "keep-alive");
  old.send("GET /healthz HTTP/1.0\r\n\r\n");
  Resp last = readResponse(old);
  EXPECT_EQ(last.body, "ok");
  EXPECT_EQ(last.header("connection"), "close");
  EXPECT_FALSE(old.fill(kIoTimeoutMs));  // closed by the server

  // A client that waits for "100 Continue" before sending its body gets it.
  Sock expect(port_);
  expect.send("POST /healthz HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  Resp go = readResponse(expect, true, 2000);
  EXPECT_EQ(go.status, 100);
  expect.send("body");
  EXPECT_EQ(readResponse(expect).body, "ok");
}

// A git first on PATH that runs the shell code `hold` before each notes
// lookup; returns the environment entry that puts it first.
std::string gitHeldBy(TempRepo& repo, const std::string& hold) {
  const std::string bin = repo.path("../bin");
  std::filesystem::create_directories(bin);
  std::string realGit = repo.exec("sh", {"-c", "command -v git"}).out;
  while (!realGit.empty() && realGit.back() == '\n') realGit.pop_back();
  repo.write("../bin/git", "#!/bin/sh\ncase \" $* \" in *\" notes \"* | *\" cat-file \"*)\n" + hold +
                               ";;\nesac\nexec " + realGit + " \"$@\"\n");
  std::filesystem::permissions(bin + "/git", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  return "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin");
}

// How many of the children of pid are in a notes lookup.
int inNotesLookup(pid_t pid) {
  int n = 0;
  for (pid_t c : childrenOf(pid)) {
    const std::string cmd = readFile("/proc/" + std::to_string(c) + "/cmdline");
    n += contains(cmd, "notes") || contains(cmd, "cat-file");
  }
  return n;
}

// Git held back: pages wait for it on worker threads while the health check
// and other pages go on. The notes lookups wait until the test lets them go,
// so that what runs at the same time does not depend on the machine's speed.
TEST(WebSlowGit, PageGitWorkDoesNotStallOthers) {
  TempRepo repo;
  std::string sha = repo.commitFile("a.txt", "a\n", "one");
  repo.git({"notes", "--ref=refs/notes/sessions", "add", "-f", "-m", note("p"), sha});
  const std::string gate = repo.path("../gate");
  // At most 30 s, so that a failing test does not leave git waiting.
  const std::string path =
      gitHeldBy(repo, "i=0; while [ ! -e '" + gate + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done");
  WebProcess srv(repo, repo.root(), "localhost:0", {path});
  ASSERT_TRUE(contains(srv.waitReady(), "serving sessions for"));
  const int port = srv.port();

  auto page = [port] {
    Sock s(port);
    s.send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    return readResponse(s, false, 40000).status;
  };
  auto a = std::async(std::launch::async, page);
  auto b = std::async(std::launch::async, page);
  // Both pages wait in a notes lookup at the same time, not one after the other.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (inNotesLookup(srv.pid()) < 2 && Clock::now() < deadline) ::usleep(20000);
  EXPECT_EQ(inNotesLookup(srv.pid()), 2);
  {
    Sock s(port);
    s.send("GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(readResponse(s).body, "ok");
  }
  EXPECT_EQ(a.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(b.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  repo.write("../gate", "");
  EXPECT_EQ(a.get(), 200);
  EXPECT_EQ(b.get(), 200);
}

// Clients that leave while their pages wait for git: the git children
// working for them are ended, and nothing of theirs stays open.
TEST(WebSlowGit, AbandonedPagesStopTheirGit) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "one");
  WebProcess srv(repo, repo.root(), "127.0.0.1:0", {gitHeldBy(repo, "sleep 30")});
  ASSERT_TRUE(contains(srv.waitReady(), "serving sessions for"));
  const std::string fdDir = "/proc/" + std::to_string(srv.pid()) + "/fd";
  const int fdsBefore = countDir(fdDir);
  {
    std::vector<Sock> clients;
    for (int i = 0; i < 8; ++i) {
      clients.emplace_back(srv.port());
      clients.back().send(i % 2 == 0 ? "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                     : "GET /commit/HEAD HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }
    // Every client's page waits in a notes lookup (other git runs come and go).
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (inNotesLookup(srv.pid()) < 8 && Clock::now() < deadline) ::usleep(20000);
    ASSERT_EQ(inNotesLookup(srv.pid()), 8);
  }
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while ((!childrenOf(srv.pid()).empty() || countDir(fdDir) > fdsBefore) && Clock::now() < deadline) ::usleep(20000);
  EXPECT_TRUE(childrenOf(srv.pid()).empty());
  EXPECT_LE(countDir(fdDir), fdsBefore);

  Sock s(srv.port());
  s.send("GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(readResponse(s).body, "ok");
}

// Every address checks the Host; one that is not loopback says on standard
// error that it serves without authentication. An IPv4 address in
// IPv6-mapped form binds as written.
TEST(WebCommand, AddressesAndHostCheck) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "one");
  struct Case {
    std::string addr;
    bool warns;
  } cases[] = {{"0.0.0.0:0", true}, {":0", true}, {"[::ffff:127.0.0.1]:0", false}, {"localhost:0", false}};
  for (const auto& c : cases) {
    const std::string errPath = repo.path("../web.err");
    WebProcess srv(repo, repo.root(), c.addr, {}, errPath);
    const std::string ready = srv.waitReady();
    ASSERT_NE(srv.port(), 0) << c.addr;
    EXPECT_EQ(ready, "serving sessions for " + repo.root() + " at http://" + c.addr.substr(0, c.addr.rfind(':')) + ":" +
                         std::to_string(srv.port()) + "\n");
    const std::string hostName = readFile("/proc/sys/kernel/hostname");
    for (std::string host : {std::string("evil.example"), std::string("127.0.0.1.nip.io:8765")}) {
      Sock s(srv.port());
      s.send("GET /healthz HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(readResponse(s).status, 403) << c.addr << " " << host;
    }
    for (std::string host : {std::string("127.0.0.1:1"), std::string("192.168.0.9"), std::string("[::1]"),
                             std::string("localhost"), hostName.substr(0, hostName.find('\n'))}) {
      Sock s(srv.port());
      s.send("GET /healthz HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(readResponse(s).status, 200) << c.addr << " " << host;
    }
    std::string err = readFile(errPath);
    if (c.warns) {
      EXPECT_EQ(err, "vorl web: warning: listening on " + c.addr +
                         ", which is not a loopback address: everyone who can reach it can read this repository's "
                         "prompts and diffs, without authentication\n");
    } else {
      EXPECT_EQ(err, "") << c.addr;
    }
  }
}

TEST(WebCommand, FailuresAndEmptyRepository) {
  TempRepo repo;
  // A repository without commits has nothing to list yet.
  {
    WebProcess srv(repo, repo.root(), "127.0.0.1:0");
    srv.waitReady();
    const int port = srv.port();
    for (const char* target : {"/", "/?all=1"}) {
      Sock s(port);
      s.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
      Resp r = readResponse(s);
      EXPECT_EQ(r.status, 200) << target;
      EXPECT_TRUE(contains(r.body, "<p class=\"empty\">No sessions recorded yet.")) << r.body;
    }

    // The port is taken now.
    std::string addr = "127.0.0.1:" + std::to_string(port);
    Ran taken = repo.vorl({"web", "--addr", addr}, {.timeoutMs = 10000});
    EXPECT_EQ(taken.code, 1);
    EXPECT_EQ(taken.out, "");
    EXPECT_EQ(taken.err, "vorl web: listen tcp " + addr + ": bind: address already in use\n");
  }

  // Malformed addresses fail at once (a port beyond 65535 must not wrap
  // around to some other port).
  struct BadAddr {
    const char* addr;
    const char* err;
  } badAddrs[] = {
      {"127.0.0.1", "vorl web: listen tcp: address 127.0.0.1: missing port in address\n"},
      {"127.0.0.1:99999", "vorl web: listen tcp: address 127.0.0.1:99999: invalid port\n"},
      {"127.0.0.1:65536", "vorl web: listen tcp: address 127.0.0.1:65536: invalid port\n"},
      {"127.0.0.1:nosuchport", "vorl web: listen tcp: address 127.0.0.1:nosuchport: unknown port\n"},
  };
  for (const auto& b : badAddrs) {
    Ran malformed = repo.vorl({"web", "--addr", b.addr}, {.timeoutMs = 10000});
    EXPECT_EQ(malformed.code, 1) << b.addr;
    EXPECT_EQ(malformed.out, "");
    EXPECT_EQ(malformed.err, b.err);
  }

  TempDir notRepo;
  Ran outside = notRepo.vorl({"web", "--repo", notRepo.root()}, {.timeoutMs = 10000});
  EXPECT_EQ(outside.code, 1);
  EXPECT_EQ(outside.out, "");
  EXPECT_TRUE(outside.err.starts_with("vorl web: not a git repository: ")) << outside.err;

  Ran help = repo.vorl({"web", "-h"});
  EXPECT_EQ(help.code, 2);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err,
            "Usage of web:\n  -addr string\n    \taddress to listen on (default \"127.0.0.1:8765\")\n"
            "  -open\n    \topen the viewer in the browser\n"
            "  -repo string\n    \tpath within the target repository (default \".\")\n");
}

// --open hands the address served to the desktop's opener, or says that it
// cannot and serves on.
TEST(WebCommand, OpenInBrowser) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "one");
  TempDir bin;
  const std::string opened = bin.path("opened");
  {
    std::ofstream f(bin.path("xdg-open"));
    f << "#!/bin/sh\necho \"$@\" >" << opened << ".tmp && mv " << opened << ".tmp " << opened << "\n";
  }
  ::chmod(bin.path("xdg-open").c_str(), 0755);
  const std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  {
    WebProcess srv(repo, repo.root(), "127.0.0.1:0", {"PATH=" + bin.root() + ":" + path}, "/dev/null", {"--open"});
    srv.waitReady();
    ASSERT_NE(srv.port(), 0);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (readFile(opened).empty() && Clock::now() < deadline) ::usleep(20000);
    EXPECT_EQ(readFile(opened), "http://127.0.0.1:" + std::to_string(srv.port()) + "/\n");
  }
  {
    // An opener that fails, as xdg-open does without a desktop.
    TempDir failing;
    {
      std::ofstream f(failing.path("xdg-open"));
      f << "#!/bin/sh\nexit 3\n";
    }
    ::chmod(failing.path("xdg-open").c_str(), 0755);
    const std::string errPath = repo.path("../open.err");
    WebProcess srv(repo, repo.root(), "127.0.0.1:0", {"PATH=" + failing.root() + ":" + path}, errPath, {"--open"});
    srv.waitReady();
    ASSERT_NE(srv.port(), 0);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (readFile(errPath).empty() && Clock::now() < deadline) ::usleep(20000);
    const std::string err = readFile(errPath);
    EXPECT_EQ(err, "vorl web: cannot open a browser (xdg-open: exit status 3); open http://127.0.0.1:" +
                       std::to_string(srv.port()) + "/ yourself\n");
    Sock s(srv.port());
    s.send("GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(readResponse(s).body, "ok");
  }
}

}  // namespace
}  // namespace vorl::e2e
