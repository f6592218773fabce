#include <ostream>
#include <string>
#include <thread>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "common/process.hpp"
#include "web/server.hpp"

namespace vorl::cli {

namespace {

// addr with its port made the one that was bound ("127.0.0.1:0" listening
// on 41234 is "127.0.0.1:41234"); an empty host stays empty (":8765").
std::string boundAddress(const std::string& addr, unsigned short port) {
  const std::size_t colon = addr.rfind(':');
  const std::string host = colon == std::string::npos ? addr : addr.substr(0, colon);
  return host + ":" + std::to_string(port);
}

// Opens url with the desktop's opener. Says so when it cannot; the viewer
// serves on either way.
void openBrowser(const std::string& url, std::ostream& err) {
  proc::Options opts;
  opts.timeoutMs = 30000;
  auto ran = proc::run("xdg-open", {url}, opts);
  if (!ran) {
    err << "vorl web: cannot open a browser (xdg-open: " << ran.error().message() << "); open " << url << " yourself\n"
        << std::flush;
  } else if (!ran->ok()) {
    err << "vorl web: cannot open a browser (xdg-open: " << ran->statusText() << "); open " << url << " yourself\n"
        << std::flush;
  }
}

}  // namespace

int runWeb(const Args& args, const Env& env) {
  std::ostream& out = env.out;
  std::ostream& err = env.err;
  FlagSet fs("web");
  std::string repo, addr;
  bool open = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(addr, "addr", "127.0.0.1:8765", "address to listen on");
  fs.boolean(open, "open", false, "open the viewer in the browser");
  if (fs.parse(args, err, kNoPositional) != ParseResult::Ok) return kExitUsage;

  const Failure failed("web", err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  const std::string root = st->root();
  auto srv = web::makeServer(std::move(st));
  std::thread opener;
  web::ListenOptions opts;
  opts.warn = [&err](const std::string& msg) { err << "vorl web: warning: " << msg << '\n' << std::flush; };
  // Told once the address is bound, with the port it got, so that what is
  // printed is where the viewer serves; flushed because serving goes on
  // until interrupted.
  opts.listening = [&](unsigned short port) {
    const std::string url = "http://" + boundAddress(addr, port);
    out << "serving sessions for " << root << " at " << url << '\n' << std::flush;
    // Every interface includes this machine's loopback, which a browser can
    // be sent to.
    const bool anyHost = addr.empty() || addr.starts_with(':');
    if (open)
      opener = std::thread(openBrowser, anyHost ? "http://127.0.0.1:" + std::to_string(port) + "/" : url + "/",
                           std::ref(err));
  };
  auto served = srv->listen(addr, opts);
  if (opener.joinable()) opener.join();
  if (!served) return failed(served.error());
  return 0;
}

}  // namespace vorl::cli
