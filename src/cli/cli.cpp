/*
 * Routes the first argument to a subcommand through one constant table of name, summary and
 * function, and builds the usage text from that same table in its order. Run answers help, -h,
 * --help and --version itself and hands every other word to the matching row's function. Rows with
 * an empty summary can still be run by name but stay out of the usage text and out of suggestions.
 * The rest are helpers the commands share: Failure prints "vorl CMD: message" and returns an exit
 * code, openStore reports a failed open, Display sets up and applies the pager and colour flags,
 * pathFromTop places a path relative to the repository's top, and shortSha shortens a hash.
 */
#include "cli/cli.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/flags.hpp"
#include "common/text.hpp"
#include "vorl_version.hpp"

namespace vorl::cli {

namespace {

// One row per command: dispatch and the usage text both come from here, in
// this order.
struct Entry {
  std::string_view name;
  std::string_view summary;  // its line in the usage text
  // Called with the arguments after the command's name; what it returns becomes the process's exit
  // code.
  Command* run;
};

constexpr Entry kCommands[] = {
    {"commit", "Commit staged changes and attach a session note (prompt, reasoning, tests, feedback)", &runCommit},
    {"capture",
     "Attach a session to an existing commit from a coding agent's log (Claude Code, Codex CLI, Gemini CLI, "
     "GitHub Copilot CLI, Cursor, OpenCode, Aider; wire as a hook)",
     &runCapture},
    {"log", "List commits and whether they carry a session", &runLog},
    {"show", "Show a commit's session note alongside its diff", &runShow},
    {"search", "Search the sessions' prompts, reasoning, test output and feedback", &runSearch},
    {"stats", "Count sessions per week and agent, and the commits that carry one", &runStats},
    {"why", "Show the sessions behind lines of a file", &runWhy},
    {"init", "Configure this repo so session notes survive amend/rebase and fetch from a remote", &runInit},
    {"doctor", "Say whether this repo is set up to record and share sessions, and what to run if not", &runDoctor},
    {"sync", "Share session notes with a remote, merging both sides' sessions", &runSync},
    {"carry", "Carry sessions onto the commits a squash or rebase merge made", &runCarry},
    {"forget", "Take sessions out of a commit's note, on every clone that syncs", &runForget},
    {"redact", "Replace a text in every stored session with the redaction marker, on every clone that syncs",
     &runRedact},
    {"purge", "Make forgotten and redacted sessions unreachable in the notes' history, here and on the remote",
     &runPurge},
    {"web", "Serve a local web viewer for sessions", &runWeb},
    {"mcp", "Serve this repository's sessions to a coding agent (Model Context Protocol)", &runMcp},
    // Run by the post-rewrite hook that init writes, not by hand.
    {"post-rewrite", "", &runPostRewrite},
};

// Exact, case-sensitive match; the pointer refers to the static table and so never dangles;
// nullptr when no row matches, which includes "help", handled before this.
const Entry* findCommand(std::string_view name) {
  for (const Entry& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// "vorl: unknown command ..." with a suggestion when one is close, then the
// usage text, on standard error.
int unknownCommand(const std::string& word, const Env& env) {
  // "help" is offered as a suggestion though it has no row, since Run answers it; hook-only rows
  // are left out.
  std::vector<std::string> names = {"help"};
  for (const Entry& c : kCommands) {
    if (!c.summary.empty()) names.emplace_back(c.name);
  }
  env.err << "vorl: unknown command " << text::quote(word) << '\n';
  if (const auto near = closest(word, names)) env.err << "did you mean " << text::quote(*near) << "?\n";
  env.err << '\n' << usageText();
  return kExitUsage;
}

std::string makeUsage() {
  std::size_t width = 0;
  // Commands without a summary are run by hooks, not by hand.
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
    // Pads every name to the longest shown one plus two spaces: width is 7 ("capture"), so "log"
    // gets 6 spaces and "capture" 2; post-rewrite (12) is excluded, or every row would widen.
    u.append(width + 2 - c.name.size(), ' ');
    u += c.summary;
    u += '\n';
  }
  u += "\nRun \"vorl help <command>\" or \"vorl <command> -h\" for command-specific flags.\n";
  return u;
}

}  // namespace

std::string_view usageText() {
  // Built once on first use (thread-safe static initialisation); the returned view stays valid for
  // the program's life.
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
    if (rest.empty()) {
      out << usageText();
      return 0;
    }
    // `vorl help CMD`: the command's own listing, asked for and so on
    // standard output.
    const Entry* c = findCommand(rest[0]);
    // `vorl help nosuch` reports an unknown command and exits with the usage code.
    if (c == nullptr) return unknownCommand(rest[0], env);
    if (rest.size() > 1) {
      err << "vorl: unexpected argument " << text::quote(rest[1]) << "\n\n" << usageText();
      return kExitUsage;
    }
    // Both output streams go to standard output, and the command's own exit code is dropped:
    // asking for help always succeeds.
    c->run({"-h"}, {env.in, out, out, env.open});
    return 0;
  }
  if (cmd == "--version") {
    // VORL_VERSION must be a string literal, since it is joined to the others at compile time.
    out << "vorl " VORL_VERSION "\n";
    return 0;
  }
  if (const Entry* c = findCommand(cmd)) return c->run(rest, env);
  return unknownCommand(cmd, env);
}

int Failure::operator()(std::string_view message, int code) const {
  err_ << "vorl " << command_ << ": " << message << '\n';
  return code;
}

std::unique_ptr<store::Store> openStore(const Env& env, const std::string& dir, const Failure& failed) {
  auto opened = env.open(dir);
  if (!opened) {
    // The message is printed here; callers see only the null pointer and return their failure
    // code.
    failed(opened.error());
    return nullptr;
  }
  return std::move(*opened);
}

void Display::define(FlagSet& fs, bool colors) {
  fs.boolean(noPager_, "no-pager", false, "do not page the output on a terminal");
  if (colors)
    fs.text(color_, "color", "auto", "colour the output: auto (on a terminal, unless NO_COLOR is set), always, never");
}

std::optional<bool> Display::colored(const FlagSet& fs, const Env& env) const {
  const auto mode = parseColorMode(color_);
  if (!mode) {
    fs.fail(env.err, "invalid value " + text::quote(color_) + " for flag -color: want auto, always or never");
    return std::nullopt;
  }
  // NO_COLOR is passed as getenv returns it, null when unset.
  return useColor(*mode, env.out, std::getenv("NO_COLOR"));
}

std::optional<Pager> Display::page(const Env& env, const store::Store& st) const {
  // No pager when --no-pager is given, output is not a terminal, or the store names no pager
  // command.
  if (noPager_ || !isTerminal(env.out)) return std::nullopt;
  const std::string command = st.pager();
  if (command.empty()) return std::nullopt;
  return Pager::start(command, env.out);
}

Result<std::string> pathFromTop(const std::string& base, const std::string& path, const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Existing parts are resolved through symbolic links, so base /r/src and path ../x.c under root
  // /r give x.c, while ../../y gives a path starting with ".." and is refused.
  const fs::path full = fs::weakly_canonical(fs::absolute(fs::path(base) / path, ec), ec);
  const fs::path rel = full.lexically_relative(fs::weakly_canonical(fs::path(root), ec));
  // rel is empty when the path is the root itself or lies on another drive or root, and both cases
  // are refused.
  if (ec || rel.empty() || *rel.begin() == "..") return fail("path outside the repository: " + path);
  // Forward slashes on every platform.
  return rel.generic_string();
}

// A sha shorter than 12 characters is returned whole.
std::string shortSha(std::string_view sha) { return std::string(sha.substr(0, 12)); }

}  // namespace vorl::cli
