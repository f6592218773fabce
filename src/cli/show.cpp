#include "cli/show.hpp"

#include <algorithm>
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
  if (s.Started) w << "started:   " << s.Started->formatShow() << '\n';
  if (s.Ended) w << "ended:     " << s.Ended->formatShow() << '\n';
  if (!s.Model.empty()) w << "model:     " << s.Model << '\n';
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
  Display display;
  display.define(fs, true);
  if (fs.parse(args, env.err, 1) != ParseResult::Ok) return kExitUsage;
  const auto colored = display.colored(fs, env);
  if (!colored) return kExitUsage;

  const std::string rev = fs.positional().empty() ? std::string("HEAD") : fs.positional().front();

  const Failure failed("show", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;

  auto note = st->read(rev);
  if (!note) return failed(note.error());
  if (!*note) return failed("no session recorded for " + rev);

  auto pager = display.page(env, *st);
  if (asJSON) {
    env.out << (*note)->bytes() << '\n';
    return 0;
  }

  const session::NoteContent content = (*note)->content();
  // A note of several sessions shows each under a heading, in order; text
  // the note holds beside them follows under its own.
  const std::size_t n = content.sessions.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (n > 1) env.out << (i > 0 ? "\n" : "") << "--- session " << i + 1 << " of " << n << " ---\n";
    printSession(env.out, content.sessions[i].session);
  }
  if (const std::vector<std::string> shown = session::shownLines(content); !shown.empty()) {
    env.out << (n > 0 ? "\n" : "") << "--- note text ---\n" << text::toValidUtf8(text::join(shown, "\n")) << '\n';
  }
  if (noDiff) return 0;

  // The sessions name the commit they were written for; after an amend or
  // rebase that commit may differ from the one asked for, and it is shown
  // while git still holds it. Sessions that name different commits (joined
  // by a squash, or carried from a pull request's commits) show the commit
  // asked for.
  const auto& sessions = content.sessions;
  const bool oneCommit = !sessions.empty() && std::all_of(sessions.begin(), sessions.end(), [&](const auto& s) {
    return s.session.CommitSHA == sessions.front().session.CommitSHA;
  });
  const auto gitShow = [&](std::string_view r) { return *colored ? st->showColored(r) : st->show(r); };
  Result<std::string> shown = fail("the sessions name several commits");
  if (oneCommit) shown = gitShow(sessions.front().session.CommitSHA);
  if (!shown) shown = gitShow(rev);
  if (!shown) {
    env.out.flush();
    return failed(shown.error());
  }
  env.out << "\n--- diff ---\n";
  writeRaw(env.out, *shown);  // git's own display, as git prints it
  return 0;
}

}  // namespace vorl::cli
