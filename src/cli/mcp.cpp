#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <istream>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "mcp/server.hpp"
#include "mcp/search_tools.hpp"
#include "mcp/session_tools.hpp"
#include "vorl_version.hpp"

namespace vorl::cli {

namespace {

// The set-up recipe `vorl mcp --help` prints below the flags.
constexpr std::string_view kRecipe =
    "\n"
    "vorl mcp serves this repository's sessions to a coding agent over the Model\n"
    "Context Protocol on standard input and output. To add it to Claude Code for\n"
    "this project (written to .mcp.json, which can be committed):\n"
    "\n"
    "  claude mcp add --scope project vorl -- vorl mcp\n"
    "\n"
    "Codex CLI and Gemini CLI: see \"man vorl\".\n";

constexpr std::string_view kInstructions =
    "Read-only access to the sessions recorded with vorl in this git repository: for a commit, the prompt that "
    "asked for the change, the agent's reasoning, test output and review feedback. Before rewriting code whose "
    "purpose is unclear, ask why it was written. The tools: why_lines answers which commits and sessions stand "
    "behind lines of a file (start here for code in front of you); search_sessions finds the sessions that "
    "mention a text; log_sessions lists the newest commits that carry sessions; show_session gives one commit's "
    "sessions in full, with its diff stat or diff. Long texts are cut with a marker that says how to read the "
    "rest.";

}  // namespace

int runMcp(const Args& args, const Env& env) {
  std::ostream& err = env.err;
  FlagSet fs("mcp");
  std::string repo;
  fs.text(repo, "repo", ".", "path within the target repository");
  const ParseResult parsed = fs.parse(args, err, kNoPositional);
  if (parsed == ParseResult::Help) err << kRecipe;
  if (parsed != ParseResult::Ok) return kExitUsage;

  // A repository that cannot be opened is no reason not to serve: the agent
  // sees the reason in every tool call's answer rather than a server that
  // would not start.
  mcp::StoreResult store = fail("no repository");
  if (auto opened = env.open(repo)) {
    store = std::shared_ptr<const store::Store>(std::move(*opened));
  } else {
    err << "vorl mcp: " << opened.error().message() << "; every tool call will fail\n" << std::flush;
    store = fail(opened.error());
  }

  mcp::ServerOptions opts;
  opts.title = "vorl";
  opts.version = VORL_VERSION;
  opts.instructions = std::string(kInstructions);
  // Standard output carries protocol messages only: the server writes them to
  // the descriptor itself, and nothing else here writes to it.
  std::vector<mcp::Tool> tools = mcp::searchTools(store);
  for (mcp::Tool& t : mcp::sessionTools(std::move(store))) tools.push_back(std::move(t));
  mcp::Server server(std::move(tools), opts, err);
  // SIGTERM and SIGINT, blocked for the whole process at its start, arrive
  // here as a readable descriptor and stop the server as the end of its
  // input does.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  const UniqueFd signals(::signalfd(-1, &stop, SFD_CLOEXEC));
  server.serve(STDIN_FILENO, STDOUT_FILENO, signals.get());
  return 0;
}

}  // namespace vorl::cli
