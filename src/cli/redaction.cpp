/*
 * Strips secrets from a session's text fields in place before a command writes its note, unless
 * the repository turns this off, and reports any findings as one line on the error stream.
 * redactNote runs the setting check, the field redaction and the report in that order.
 */
#include "cli/redaction.hpp"

#include <ostream>

#include "common/text.hpp"

namespace vorl::cli {

bool redactionEnabled(const gitutil::Repo& repo) {
  auto value = gitutil::run(repo.Root, {"config", "--type=bool", "--get", "vorl.redact"});
  // A failed git run, such as an unset key or a value git cannot read as a boolean, leaves
  // redaction on. Git normalises no, off and 0 to false.
  return !value || text::trimSpace(*value) != "false";
}

redact::Findings redactSession(session::Session& s) {
  redact::Findings found;
  for (std::string* field : {&s.Message, &s.Prompt, &s.Reasoning, &s.TestOutput, &s.Feedback, &s.Agent, &s.Author,
                             &s.DiffStat}) {
    found.merge(redact::Redact(*field));
  }
  return found;
}

void reportRedaction(const redact::Findings& found, std::string_view command, std::ostream& err) {
  if (!found.empty()) err << "vorl " << command << ": " << found.Summary() << '\n';
}

void redactNote(const gitutil::Repo& repo, session::Session& s, std::string_view command, std::ostream& err) {
  if (!redactionEnabled(repo)) return;
  reportRedaction(redactSession(s), command, err);
}

}  // namespace vorl::cli
