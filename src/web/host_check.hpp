#pragma once
// The Host check against DNS rebinding: a web page elsewhere whose name has
// been pointed at this machine reaches the viewer with its own name in the
// Host field, and is refused. Names a rebinding page cannot have are let
// through: IP literals (a page at an IP address is not some other site's
// page), "localhost" and this machine's own host name.
#include <string>
#include <string_view>
#include <vector>

namespace vorl::web {

// Whether a Host header value may reach the viewer: an IPv4 address in
// dotted-quad form, a bracketed IPv6 address, "localhost" or one of
// `ownNames`, each with or without a port. Names compare without regard to
// case or a final dot.
bool hostAllowed(std::string_view host, const std::vector<std::string>& ownNames);

// The names this machine goes by (its host name), lower-case; read once.
const std::vector<std::string>& machineNames();

}  // namespace vorl::web
