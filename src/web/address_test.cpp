/*
 * Table-driven checks of the address helpers. Each splitHostPort case expects either a host and
 * port, or an error text that follows the shared "listen tcp: address ADDR: " prefix. Each
 * resolveListen case expects the bound address text, the port and the isLoopback verdict. A final
 * case checks the unknown-port error for a service name the resolver cannot find.
 */
#include "web/transport.hpp"

#include <gtest/gtest.h>

namespace vorl::web {
namespace {

TEST(Address, SplitHostPort) {
  struct Case {
    std::string addr, host, port, err;
  };
  // Leading zeros stay in the port text, and the 20-digit port passes 65535 within its first six
  // digits, so it fails without overflowing the accumulator.
  const Case cases[] = {
      {"127.0.0.1:8765", "127.0.0.1", "8765", ""},
      {":8765", "", "8765", ""},
      {"localhost:", "localhost", "0", ""},
      {"[::1]:80", "::1", "80", ""},
      {"[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1", "80", ""},
      {"host:http", "host", "http", ""},
      {"host:65535", "host", "65535", ""},
      {"host:000000000080", "host", "000000000080", ""},
      {"host:65536", "", "", "invalid port"},
      {"host:18446744073709551696", "", "", "invalid port"},
      {"host", "", "", "missing port in address"},
      {"[::1]", "", "", "missing port in address"},
      {"::1:80", "", "", "too many colons in address"},
      {"[::1]x:80", "", "", "too many colons in address"},
      {"[::1:80", "", "", "missing ']' in address"},
  };
  for (const auto& c : cases) {
    auto hp = splitHostPort(c.addr);
    if (c.err.empty()) {
      ASSERT_TRUE(hp) << c.addr << ": " << hp.error().message();
      EXPECT_EQ(hp->host, c.host) << c.addr;
      EXPECT_EQ(hp->port, c.port) << c.addr;
    } else {
      ASSERT_FALSE(hp) << c.addr;
      EXPECT_EQ(hp.error().message(), "listen tcp: address " + c.addr + ": " + c.err);
    }
  }
}

// Numbers and names the machine knows without a name server: a name prefers
// IPv4, an empty host is the IPv6 wildcard, and only IPv4 and IPv6 loopback
// (mapped or not) counts as loopback.
TEST(Address, ResolveAndLoopback) {
  net::io_context ioc;
  struct Case {
    std::string addr, address;
    unsigned short port;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8765", "127.0.0.1", 8765, true},
      {"localhost:80", "127.0.0.1", 80, true},
      {"[::1]:1", "::1", 1, true},
      {"[::ffff:127.0.0.2]:1", "::ffff:127.0.0.2", 1, true},
      {"[::ffff:10.0.0.1]:1", "::ffff:10.0.0.1", 1, false},
      {"10.1.2.3:1", "10.1.2.3", 1, false},
      {":1", "::", 1, false},
      {"", "::", 80, false},
  };
  for (const auto& c : cases) {
    auto ep = resolveListen(ioc, c.addr);
    ASSERT_TRUE(ep) << c.addr << ": " << ep.error().message();
    EXPECT_EQ(ep->address().to_string(), c.address) << c.addr;
    EXPECT_EQ(ep->port(), c.port) << c.addr;
    EXPECT_EQ(isLoopback(ep->address()), c.loopback) << c.addr;
  }
  // A non-numeric port passes splitHostPort untouched, so this error comes from the resolver's
  // service_not_found.
  auto unknown = resolveListen(ioc, "127.0.0.1:no-such-service");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "listen tcp: address 127.0.0.1:no-such-service: unknown port");
}

}  // namespace
}  // namespace vorl::web
