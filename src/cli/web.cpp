#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "web/server.hpp"

namespace vorl::cli {

int runWeb(const Args& args, const Env& env) {
  std::ostream& out = env.out;
  std::ostream& err = env.err;
  FlagSet fs("web");
  std::string repo, addr;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(addr, "addr", "127.0.0.1:8765", "address to listen on");
  if (fs.parse(args, err, kNoPositional) != ParseResult::Ok) return kExitUsage;

  const Failure failed("web", err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  const std::string root = st->root();
  auto srv = web::makeServer(std::move(st));
  // Written before the address is bound, so it shows even when listening
  // fails at once; flushed because serving may go on until interrupted.
  out << "serving sessions for " << root << " at http://" << addr << '\n';
  out.flush();
  web::ListenOptions opts;
  opts.warn = [&err](const std::string& msg) { err << "vorl web: warning: " << msg << '\n' << std::flush; };
  auto served = srv->listen(addr, opts);
  if (!served) return failed(served.error());
  return 0;
}

}  // namespace vorl::cli
