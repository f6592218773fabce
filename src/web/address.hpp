#pragma once
// The address the viewer listens on: "host:port" split, resolved to the
// endpoint to bind, and the loopback test behind the warning about serving
// other machines.
#include <string>

#include "common/error.hpp"
#include "web/net.hpp"

namespace vorl::web {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6]:port" and ":port"; an empty port is "0". Fails
// ("listen tcp: address ADDR: ...") without a port, on a misplaced bracket
// or colon, and on a port number above 65535, which the resolver would take
// modulo 65536 and so listen somewhere else than the address says.
Result<HostPort> splitHostPort(const std::string& addr);

// The endpoint to bind for addr ("" means ":80"). A name prefers its IPv4
// address; an empty host means every interface, as the IPv6 wildcard, which
// also takes IPv4 connections.
Result<Tcp::endpoint> resolveListen(net::io_context& ioc, const std::string& addr);

// True for a loopback address, an IPv4 one written in IPv6-mapped form
// included.
bool isLoopback(const net::ip::address& a);

}  // namespace vorl::web
