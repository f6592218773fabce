#pragma once
// Moving between the commits that carry sessions: the nearest older and
// newer ones of a commit on the current branch, and the links to them that
// a commit's page shows.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "store/store.hpp"
#include "web/html.hpp"

namespace vorl::web {

struct Neighbours {
  std::string older;  // the nearest older commit with a session ("": none)
  std::string newer;  // the nearest newer commit of HEAD's history with one
};

// The neighbours of the commit `revision` names. Fails when it names none,
// or when git does.
Result<Neighbours> neighbours(const store::Store& st, std::string_view revision);

// The links to the neighbours (a <nav>), or nothing when there are none.
void writeNeighbours(Html& h, const Neighbours& n);

}  // namespace vorl::web
