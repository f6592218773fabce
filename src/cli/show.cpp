#include "cli/show.hpp"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "cli/terminal.hpp"
#include "common/text.hpp"

namespace vorl::cli {

std::string indent(std::string_view s) {
  if (s.empty()) return {};
  const std::string valid = text::toValidUtf8(s);
  std::string out;
  out.reserve(valid.size() + valid.size() / 16 + 2);
  out += "  ";
  std::size_t start = 0;
  for (std::size_t nl; (nl = valid.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.append(valid, start, nl + 1 - start);
    out += "  ";
  }
  out.append(valid, start);
  return out;
}

void printSession(std::ostream& w, const session::Session& s) {
  w << "commit:    " << s.CommitSHA << '\n';
  w << "author:    " << s.Author << '\n';
  if (!s.Timestamp.isZero()) w << "recorded:  " << s.Timestamp.formatShow() << '\n';
  if (!s.Agent.empty()) w << "agent:     " << s.Agent << '\n';
  w << "message:   " << s.Message << '\n';
  w << "\nprompt:\n" << indent(s.Prompt) << '\n';
  if (!s.Reasoning.empty()) w << "\nreasoning:\n" << indent(s.Reasoning) << '\n';
  if (!s.TestOutput.empty()) w << "\ntest output:\n" << indent(s.TestOutput) << '\n';
  if (!s.Feedback.empty()) w << "\nfeedback:\n" << indent(s.Feedback) << '\n';
}

int runShow(const Args& args, const Env& env) {
  FlagSet fs("show");
  std::string repo;
  bool asJSON = false, noDiff = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.boolean(asJSON, "json", false, "print the raw session note as JSON");
  fs.boolean(noDiff, "no-diff", false, "omit the commit diff");
  if (fs.parse(args, env.err) != ParseResult::Ok) return kExitUsage;

  const std::string rev = fs.positional().empty() ? std::string("HEAD") : fs.positional().front();

  const Failure failed("show", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;

  auto note = st->read(rev);
  if (!note) return failed(note.error());
  if (!*note) return failed("no session recorded for " + rev);

  if (asJSON) {
    env.out << (*note)->bytes() << '\n';
    return 0;
  }

  auto sessions = (*note)->sessions();
  if (!sessions) return failed("malformed session note: " + sessions.error().message());
  const session::Session& s = sessions->front();
  printSession(env.out, s);
  if (noDiff) return 0;

  // The note names the commit it was written for; after an amend or rebase
  // that commit may differ from the one asked for, and it is shown while git
  // still holds it, else the revision asked for.
  auto display = st->show(s.CommitSHA);
  if (!display) display = st->show(rev);
  if (!display) {
    env.out.flush();
    return failed(display.error());
  }
  env.out << "\n--- diff ---\n";
  writeRaw(env.out, *display);  // git's own display, as git prints it
  return 0;
}

}  // namespace vorl::cli
