#pragma once
// The one place where this package starts git. Every git child runs with
// LC_ALL=C: the program reads git's messages ("no note found", the commit
// summary line), and a translated catalogue would change them. LC_ALL is
// needed rather than LC_MESSAGES or a UTF-8 C locale, because only the plain
// C locale makes the C library ignore LANGUAGE.
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/process.hpp"

namespace vorl::gitutil::detail {

// Starts `git -C dir args...`, with `input` on its standard input (the null
// device when absent), and waits for it. Fails only when git cannot be
// started: with ErrGitNotFound itself when it is not on the search path,
// otherwise with the start failure.
Result<proc::Outcome> launch(const std::string& dir, const std::vector<std::string>& args,
                             std::optional<std::string> input = std::nullopt);

// The same with `input` on standard input, not copied (a note of many MB):
// the bytes must stay alive until it returns.
Result<proc::Outcome> launchFeeding(const std::string& dir, const std::vector<std::string>& args,
                                    std::string_view input);

}  // namespace vorl::gitutil::detail
