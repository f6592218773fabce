#pragma once
// The failures of git access that callers tell apart from all others.
#include "common/error.hpp"

namespace vorl::gitutil {

// Returned, unwrapped, when the git executable is not on the search path.
inline const Error ErrGitNotFound{"git not found in PATH"};

// Wrapped when git made a commit but its name could not be learnt
// afterwards; the commit exists and must not be made again.
inline const Error ErrCommitUnidentified{"a commit was made but could not be identified"};

}  // namespace vorl::gitutil
