/*
 * Turns a listen address into an endpoint to bind. splitHostPort cuts the text into host and port
 * strings and range-checks a numeric port. resolveListen defaults an empty address to ":80", hands
 * the split pair to the resolver in passive mode and picks one endpoint from the results.
 * isLoopback then judges the bound address.
 */
#include "web/transport.hpp"

#include <algorithm>
#include <string_view>

namespace vorl::web {

Result<HostPort> splitHostPort(const std::string& addr) {
  auto bad = [&](std::string_view why) { return fail("listen tcp: address " + addr + ": " + std::string(why)); };
  std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return bad("missing port in address");
  HostPort hp;
  if (!addr.empty() && addr[0] == '[') {
    std::size_t close = addr.find(']');
    if (close == std::string::npos) return bad("missing ']' in address");
    // The last colon must come right after ']': for "[::1]x:80", close is 4 and colon is 6, so it
    // fails as too many colons, while "[::1]" has no colon after the bracket at all and fails as
    // missing port.
    if (close + 1 != colon)
      return bad(close + 1 == addr.size() ? "missing port in address" : "too many colons in address");
    hp.host = addr.substr(1, close - 1);
  } else {
    hp.host = addr.substr(0, colon);
    if (hp.host.find(':') != std::string::npos) return bad("too many colons in address");
  }
  hp.port = addr.substr(colon + 1);
  if (hp.port.empty()) hp.port = "0";
  // Only an all-digit port is range-checked; a name such as "http" goes on to the resolver.
  // Testing n after each digit stops long before an unsigned long could overflow.
  if (std::all_of(hp.port.begin(), hp.port.end(), ascii::isDigit)) {
    unsigned long n = 0;
    for (char c : hp.port) {
      n = n * 10 + static_cast<unsigned long>(c - '0');
      if (n > 65535) return bad("invalid port");
    }
  }
  return hp;
}

Result<Tcp::endpoint> resolveListen(net::io_context& ioc, const std::string& addr) {
  std::string a = addr.empty() ? ":80" : addr;
  auto hp = splitHostPort(a);
  if (!hp) return fail(hp.error());
  Tcp::resolver resolver(ioc);
  error_code ec;
  auto results = resolver.resolve(hp->host, hp->port, Tcp::resolver::passive, ec);
  if (ec == net::error::service_not_found) return fail("listen tcp: address " + a + ": unknown port");
  if (ec || results.empty()) {
    std::string what = hp->host.empty() ? hp->port : hp->host;
    return fail("listen tcp: lookup " + what + ": " + (ec ? errorText(ec) : "no such host"));
  }
  // An empty host prefers the IPv6 result (the wildcard "::"), a named host prefers IPv4, and if
  // no result has the wanted family the first one is taken.
  bool wantV6 = hp->host.empty();
  for (const auto& e : results) {
    if (e.endpoint().address().is_v6() == wantV6) return e.endpoint();
  }
  return results.begin()->endpoint();
}

bool isLoopback(const net::ip::address& a) {
  if (a.is_loopback()) return true;
  return a.is_v6() && a.to_v6().is_v4_mapped() && net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).is_loopback();
}

}  // namespace vorl::web
