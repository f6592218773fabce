#include <istream>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "gitutil/git.hpp"
#include "web/server.hpp"

namespace vorl::cli {

int runWeb(const Args& args, std::ostream& out, std::ostream& err) {
  FlagSet fs("web");
  std::string repo, addr;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(addr, "addr", "127.0.0.1:8765", "address to listen on");
  if (fs.parse(args, err) != ParseResult::Ok) return kExitUsage;

  const Failure failed("web", err);
  auto r = openRepo(repo, failed);
  if (!r) return kExitFailure;
  auto srv = web::NewServer(*r);
  // Written before the address is bound, so it shows even when listening
  // fails at once; flushed because serving may go on until interrupted.
  out << "serving sessions for " << r->Root << " at http://" << addr << '\n';
  out.flush();
  web::ListenOptions opts;
  opts.warn = [&err](const std::string& msg) { err << "vorl web: warning: " << msg << '\n' << std::flush; };
  auto st = srv->Listen(addr, opts);
  if (!st) return failed(st.error());
  return 0;
}

}  // namespace vorl::cli
