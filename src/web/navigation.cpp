#include "web/navigation.hpp"

namespace vorl::web {

Result<Neighbours> neighbours(const store::Store& st, std::string_view revision) {
  auto sha = st.resolve(revision);
  if (!sha) return fail(sha.error());
  Neighbours out;
  // Older: the first commit with a note in the history of its parents.
  store::Listing older = st.list({.limit = 1, .revision = *sha + "^@", .notedOnly = true});
  if (older.error) return fail(*older.error);
  if (!older.rows.empty()) out.older = older.rows.front().SHA;
  // Newer: the last commit with a note among those HEAD has and it has not,
  // newest first; no note is read, only looked up.
  store::Listing newer = st.list({.revision = *sha + "..HEAD"});
  if (newer.error) return fail(*newer.error);
  for (auto it = newer.rows.rbegin(); it != newer.rows.rend(); ++it) {
    if (it->HasNote) {
      out.newer = it->SHA;
      break;
    }
  }
  return out;
}

void writeNeighbours(Html& h, const Neighbours& n) {
  if (n.older.empty() && n.newer.empty()) return;
  h << "\n    <nav class=\"neighbours\" aria-label=\"commits with sessions\">";
  if (!n.older.empty()) {
    h << "<a rel=\"prev\" href=\"" << Link{"/commit/", n.older} << "\">\xE2\x86\x90 older session <span class=\"sha\">"
      << Text{std::string_view(n.older).substr(0, 7)} << "</span></a>";
  }
  if (!n.newer.empty()) {
    h << "<a rel=\"next\" href=\"" << Link{"/commit/", n.newer} << "\">newer session <span class=\"sha\">"
      << Text{std::string_view(n.newer).substr(0, 7)} << "</span> \xE2\x86\x92</a>";
  }
  h << "</nav>";
}

}  // namespace vorl::web
