#pragma once
// The Host check against DNS rebinding: a web page elsewhere whose name has
// been pointed at this machine reaches the viewer with its own name in the
// Host field, and is refused.
#include <string_view>

namespace vorl::web {

// Whether a Host header value names this machine's loopback interface:
// "localhost", a 127.x.y.z address or "[::1]", each with or without a port.
bool hostIsLoopback(std::string_view host);

}  // namespace vorl::web
