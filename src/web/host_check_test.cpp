#include "web/host_check.hpp"

#include <gtest/gtest.h>

namespace vorl::web {
namespace {

TEST(HostCheck, Loopback) {
  for (const char* ok : {"localhost", "LOCALHOST:8765", "127.0.0.1", "127.0.0.1:80", "127.1.2.3:1", "[::1]",
                         "[::1]:8765", "localhost:"}) {
    EXPECT_TRUE(hostIsLoopback(ok)) << ok;
  }
  for (const char* bad : {"", "evil.example", "evil.example:8765", "localhost.evil.example", "127.0.0.1.nip.io",
                          "128.0.0.1", "127.0.0.256", "127.0.0", "[::2]", "[::1]x", "localhost:80:80",
                          "localhost:abc", "0.0.0.0", "[::ffff:127.0.0.1]"}) {
    EXPECT_FALSE(hostIsLoopback(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorl::web
