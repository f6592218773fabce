#include "cli/cli.hpp"

#include <istream>
#include <ostream>
#include <string_view>

#include "common/text.hpp"
#include "vorl_version.hpp"

namespace vorl::cli {

namespace {

constexpr std::string_view kUsage =
    "vorl \xE2\x80\x94 record the why behind commits as git-native sessions\n"
    "\n"
    "Usage:\n"
    "  vorl commit   Commit staged changes and attach a session note (prompt, reasoning, tests, feedback)\n"
    "  vorl capture  Attach a session to an existing commit from a Claude Code transcript (wire as a hook)\n"
    "  vorl log      List commits and whether they carry a session\n"
    "  vorl show     Show a commit's session note alongside its diff\n"
    "  vorl init     Configure this repo so session notes survive amend/rebase and fetch from a remote\n"
    "  vorl web      Serve a local web viewer for sessions\n"
    "\n"
    "Run \"vorl <command> -h\" for command-specific flags.\n";

void usage(std::ostream& w) { w << kUsage; }

}  // namespace

std::string_view usageText() { return kUsage; }

int Run(const Args& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    usage(err);
    return 2;
  }
  const std::string& cmd = args[0];
  const Args rest(args.begin() + 1, args.end());
  if (cmd == "-h" || cmd == "help" || cmd == "--help") {
    usage(out);
    return 0;
  }
  if (cmd == "--version") {
    out << "vorl " VORL_VERSION "\n";
    return 0;
  }
  if (cmd == "commit") return runCommit(rest, out, err);
  if (cmd == "capture") return runCapture(rest, in, out, err);
  if (cmd == "log") return runLog(rest, out, err);
  if (cmd == "show") return runShow(rest, out, err);
  if (cmd == "init") return runInit(rest, out, err);
  if (cmd == "web") return runWeb(rest, out, err);
  err << "vorl: unknown command " << text::quote(cmd) << "\n\n";
  usage(err);
  return 2;
}

std::string short_(std::string_view sha) { return std::string(sha.substr(0, 12)); }

}  // namespace vorl::cli
