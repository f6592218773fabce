#pragma once
// The log command's listing, with the note lookup as a parameter so that
// the batched lookup and the per-commit one can be compared on the same
// repository.
#include <cstdint>
#include <ostream>

#include "gitutil/git.hpp"

namespace vorl::cli {

// Lists the newest `limit` commits of HEAD (all when limit <= 0), those with
// a session note marked, the others only when `all` is set, and returns the
// exit code. Failures are written as "vorl log: ..." lines to err.
int listLog(const gitutil::Repo& repo, std::int64_t limit, bool all, gitutil::Lookup lookup, std::ostream& out,
            std::ostream& err);

}  // namespace vorl::cli
