#include "cli/show.hpp"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "cli/terminal.hpp"
#include "common/text.hpp"
#include "gitutil/git.hpp"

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

int runShow(const Args& args, std::ostream& out, std::ostream& err) {
  FlagSet fs("show");
  std::string repo;
  bool asJSON = false, noDiff = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.boolean(asJSON, "json", false, "print the raw session note as JSON");
  fs.boolean(noDiff, "no-diff", false, "omit the commit diff");
  if (fs.parse(args, err) != ParseResult::Ok) return kExitUsage;

  const std::string rev = fs.positional().empty() ? std::string("HEAD") : fs.positional().front();

  const Failure failed("show", err);
  auto r = openRepo(repo, failed);
  if (!r) return kExitFailure;

  auto note = r->ShowNote(rev);
  if (!note) {
    if (note.error().is(gitutil::ErrNoNote)) return failed("no session recorded for " + rev);
    return failed(note.error());
  }

  if (asJSON) {
    out << *note << '\n';
    return 0;
  }

  auto s = session::Unmarshal(*note);
  if (!s) return failed("malformed session note: " + s.error().message());
  printSession(out, *s);
  if (noDiff) return 0;

  // The note names the commit it was written for; after an amend or rebase
  // that commit may differ from the one asked for, and it is shown while git
  // still holds it. Notes arrive from other repositories on fetch, so a name
  // in one that git would read as an option (`--output=...` writes a file)
  // is never handed on; the revision asked for is shown instead.
  Result<std::string> display = fail("commit name in note is not a revision");
  if (!s->CommitSHA.starts_with('-')) display = r->Show(s->CommitSHA);
  if (!display) display = r->Show(rev);
  if (!display) {
    out.flush();
    return failed(display.error());
  }
  out << "\n--- diff ---\n";
  writeRaw(out, *display);  // git's own display, as git prints it
  return 0;
}

}  // namespace vorl::cli
