#pragma once
// Secrets out of session notes, for the commands that write them.
#include <iosfwd>
#include <string_view>

#include "gitutil/git.hpp"
#include "redact/redact.hpp"
#include "session/session.hpp"

namespace vorl::cli {

// Notes are redacted unless the repository says otherwise with
// `git config vorl.redact false`. A value git cannot read as a boolean
// leaves redaction on.
bool redactionEnabled(const gitutil::Repo& repo);

// Replaces the secrets in every text field of s and says what it found.
redact::Findings redactSession(session::Session& s);

// When something was redacted, says so in one line on err
// ("vorl <command>: redacted 2 secrets (...) from the session note").
void reportRedaction(const redact::Findings& found, std::string_view command, std::ostream& err);

// The three above; when something was redacted, says so in one line on
// err ("vorl <command>: redacted 2 secrets (...) from the session note").
void redactNote(const gitutil::Repo& repo, session::Session& s, std::string_view command, std::ostream& err);

}  // namespace vorl::cli
