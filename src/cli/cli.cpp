#include "cli/cli.hpp"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "common/text.hpp"
#include "vorl_version.hpp"

namespace vorl::cli {

namespace {

// One row per command: dispatch and the usage text both come from here, in
// this order.
// The usage text is fixed: it lists the six commands the tool began with,
// in eleven lines that users and their scripts know. Commands added since
// are dispatched the same way and described in the manual page and the
// README; they have no summary here.
struct Entry {
  std::string_view name;
  std::string_view summary;  // its line in the usage text, or "" for none
  Command* run;
};

constexpr Entry kCommands[] = {
    {"commit", "Commit staged changes and attach a session note (prompt, reasoning, tests, feedback)", &runCommit},
    {"capture", "Attach a session to an existing commit from a Claude Code transcript (wire as a hook)", &runCapture},
    {"log", "List commits and whether they carry a session", &runLog},
    {"show", "Show a commit's session note alongside its diff", &runShow},
    {"search", "", &runSearch},
    {"why", "", &runWhy},
    {"init", "Configure this repo so session notes survive amend/rebase and fetch from a remote", &runInit},
    {"sync", "", &runSync},
    {"carry", "", &runCarry},
    {"web", "Serve a local web viewer for sessions", &runWeb},
    {"mcp", "", &runMcp},
    // Run by the post-rewrite hook that init writes, not by hand.
    {"post-rewrite", "", &runPostRewrite},
};

std::string makeUsage() {
  std::size_t width = 0;
  for (const Entry& c : kCommands) {
    if (!c.summary.empty()) width = std::max(width, c.name.size());
  }
  std::string u =
      "vorl \xE2\x80\x94 record the why behind commits as git-native sessions\n"
      "\n"
      "Usage:\n";
  for (const Entry& c : kCommands) {
    if (c.summary.empty()) continue;
    u += "  vorl ";
    u += c.name;
    u.append(width + 2 - c.name.size(), ' ');
    u += c.summary;
    u += '\n';
  }
  u += "\nRun \"vorl <command> -h\" for command-specific flags.\n";
  return u;
}

}  // namespace

std::string_view usageText() {
  static const std::string kUsage = makeUsage();
  return kUsage;
}

int Run(const Args& args, const Env& env) {
  std::ostream& out = env.out;
  std::ostream& err = env.err;
  if (args.empty()) {
    err << usageText();
    return kExitUsage;
  }
  const std::string& cmd = args[0];
  const Args rest(args.begin() + 1, args.end());
  if (cmd == "-h" || cmd == "help" || cmd == "--help") {
    out << usageText();
    return 0;
  }
  if (cmd == "--version") {
    out << "vorl " VORL_VERSION "\n";
    return 0;
  }
  for (const Entry& c : kCommands) {
    if (cmd == c.name) return c.run(rest, env);
  }
  err << "vorl: unknown command " << text::quote(cmd) << "\n\n" << usageText();
  return kExitUsage;
}

int Failure::operator()(std::string_view message, int code) const {
  err_ << "vorl " << command_ << ": " << message << '\n';
  return code;
}

std::unique_ptr<store::Store> openStore(const Env& env, const std::string& dir, const Failure& failed) {
  auto opened = env.open(dir);
  if (!opened) {
    failed(opened.error());
    return nullptr;
  }
  return std::move(*opened);
}

std::string shortSha(std::string_view sha) { return std::string(sha.substr(0, 12)); }

}  // namespace vorl::cli
