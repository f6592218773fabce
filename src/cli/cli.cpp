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
struct Command {
  std::string_view name;
  std::string_view summary;  // its line in the usage text
  int (*run)(const Args& args, std::istream& in, std::ostream& out, std::ostream& err);
};

constexpr Command kCommands[] = {
    {"commit", "Commit staged changes and attach a session note (prompt, reasoning, tests, feedback)",
     [](const Args& a, std::istream&, std::ostream& o, std::ostream& e) { return runCommit(a, o, e); }},
    {"capture", "Attach a session to an existing commit from a Claude Code transcript (wire as a hook)", &runCapture},
    {"log", "List commits and whether they carry a session",
     [](const Args& a, std::istream&, std::ostream& o, std::ostream& e) { return runLog(a, o, e); }},
    {"show", "Show a commit's session note alongside its diff",
     [](const Args& a, std::istream&, std::ostream& o, std::ostream& e) { return runShow(a, o, e); }},
    {"init", "Configure this repo so session notes survive amend/rebase and fetch from a remote",
     [](const Args& a, std::istream&, std::ostream& o, std::ostream& e) { return runInit(a, o, e); }},
    {"web", "Serve a local web viewer for sessions",
     [](const Args& a, std::istream&, std::ostream& o, std::ostream& e) { return runWeb(a, o, e); }},
};

std::string makeUsage() {
  std::size_t width = 0;
  for (const Command& c : kCommands) width = std::max(width, c.name.size());
  std::string u =
      "vorl \xE2\x80\x94 record the why behind commits as git-native sessions\n"
      "\n"
      "Usage:\n";
  for (const Command& c : kCommands) {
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

int Run(const Args& args, std::istream& in, std::ostream& out, std::ostream& err) {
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
  for (const Command& c : kCommands) {
    if (cmd == c.name) return c.run(rest, in, out, err);
  }
  err << "vorl: unknown command " << text::quote(cmd) << "\n\n" << usageText();
  return kExitUsage;
}

int Failure::operator()(std::string_view message, int code) const {
  err_ << "vorl " << command_ << ": " << message << '\n';
  return code;
}

std::optional<gitutil::Repo> openRepo(const std::string& dir, const Failure& failed) {
  auto repo = gitutil::Open(dir);
  if (!repo) {
    failed(repo.error());
    return std::nullopt;
  }
  return std::move(*repo);
}

std::string shortSha(std::string_view sha) { return std::string(sha.substr(0, 12)); }

}  // namespace vorl::cli
