#pragma once
// The detail page's diff: the commit's header and message, a list of the
// files changed with their counts, and each file under a header of its own
// (its path, old and new on a rename, the lines added and removed, an anchor)
// with its hunks as a table of old and new line numbers and the lines marked
// added, removed or context. What the reader left out is said where it was
// left out, with the ways to see it whole.
#include <string_view>

#include "web/diff.hpp"
#include "web/html.hpp"

namespace vorl::web {

// The limits of the diff a detail page shows: a megabyte of its text and a
// few thousand lines of any one file, so that a commit of any size loads at
// once.
diff::Limits pageDiffLimits();

// Writes the diff of `commit` (a full name, for the raw diff's address and
// the command that shows it whole).
void writeDiff(Html& h, const diff::Diff& d, std::string_view commit);

// "7.3 MB", "512 bytes": a size for people.
std::string sizeText(std::size_t bytes);

}  // namespace vorl::web
