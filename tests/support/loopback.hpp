#pragma once
// A client connection to a server under test, which listens on the loopback
// address only.
#include "common/unique_fd.hpp"

namespace vorl::test {

// A TCP socket connected to 127.0.0.1:port; invalid when nothing accepts
// there.
UniqueFd connectLoopback(int port);

}  // namespace vorl::test
