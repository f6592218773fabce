/*
 * Checks hostAllowed with own names "devbox" and "devbox.lan". IP literals, localhost and own
 * names must pass in any case and with a final dot or a port. Lookalike names, bad IPv4, broken
 * brackets, doubled or non-digit ports and a bare "::1" must fail.
 */
#include "web/host_check.hpp"

#include <gtest/gtest.h>

namespace vorl::web {
namespace {

TEST(HostCheck, LiteralsLocalhostAndOwnNames) {
  const std::vector<std::string> own = {"devbox", "devbox.lan"};
  for (const char* ok : {"localhost", "LOCALHOST:8765", "localhost.", "localhost:", "127.0.0.1", "127.0.0.1:80",
                         "127.1.2.3:1", "0.0.0.0", "192.168.1.20:8765", "[::1]", "[::1]:8765",
                         "[::ffff:127.0.0.1]:8765", "[fe80::1]", "devbox", "DevBox:8765", "devbox.lan.",
                         "devbox.lan:1"}) {
    EXPECT_TRUE(hostAllowed(ok, own)) << ok;
  }
  for (const char* bad : {"", ":80", "evil.example", "evil.example:8765", "localhost.evil.example",
                          "127.0.0.1.nip.io", "127.0.0.256", "127.0.0", "1.2.3.4.5", "[::1]x", "[zz::1]", "[::1",
                          "localhost:80:80", "localhost:abc", "devbox.evil.example", "xdevbox", "::1"}) {
    EXPECT_FALSE(hostAllowed(bad, own)) << bad;
  }
}

}  // namespace
}  // namespace vorl::web
