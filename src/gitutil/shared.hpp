#pragma once
// What the notes store shares with the git layer under it: the notes ref,
// and the failures that callers tell apart from all others.
#include <string_view>

#include "common/error.hpp"

namespace vorl::gitutil {

// The notes ref under which every session note lives.
inline constexpr std::string_view NotesRef = "refs/notes/sessions";

// Returned, unwrapped, when the git executable is not on the search path.
inline const Error ErrGitNotFound{"git not found in PATH"};

// Wrapped when git made a commit but its name could not be learnt
// afterwards; the commit exists and must not be made again.
inline const Error ErrCommitUnidentified{"a commit was made but could not be identified"};

}  // namespace vorl::gitutil
