/*
 * Decides whether a Host header value names this machine. The value is lower-cased, a bracketed
 * IPv6 literal or a trailing port is split off and checked, and the rest must be a dotted-quad
 * IPv4, "localhost" or one of the given names. machineNames supplies those names from the system
 * host name, read once.
 */
#include "web/host_check.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/ascii.hpp"

namespace vorl::web {

namespace {

// Needs exactly four dot-separated parts of one to three digits, each at most 255; "127.0.0" and
// "1.2.3.4.5" fail by count, "1..2.3.4" by its empty part.
bool isIPv4(std::string_view h) {
  int parts = 0;
  while (true) {
    std::size_t dot = h.find('.');
    std::string_view part = h.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (!ascii::isDigit(c)) return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Copied so that inet_pton gets a NUL-terminated string; the caller has already stripped the
// brackets.
bool isIPv6(std::string_view h) {
  std::string s(h);
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

// Only the digit count is limited; an empty port passes, so "localhost:" is allowed.
bool isPort(std::string_view p) { return p.size() <= 5 && std::all_of(p.begin(), p.end(), ascii::isDigit); }

}  // namespace

bool hostAllowed(std::string_view host, const std::vector<std::string>& ownNames) {
  std::string h = ascii::toLower(host);
  std::string_view name = h;
  if (name.starts_with("[")) {
    std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return false;
    return isIPv6(name.substr(1, close - 1));
  }
  // The first colon splits off the port, so a bare "::1" or "localhost:80:80" leaves a port
  // containing a colon and fails.
  std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    if (!isPort(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  if (isIPv4(name)) return true;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return false;
  if (name == "localhost") return true;
  return std::find(ownNames.begin(), ownNames.end(), name) != ownNames.end();
}

const std::vector<std::string>& machineNames() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> out;
    // Asking for one byte less than the zeroed buffer leaves its last byte as a terminator even if
    // the name is cut short.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0') {
      std::string n = ascii::toLower(buf);
      if (n.ends_with('.')) n.pop_back();
      out.push_back(n);
    }
    return out;
  }();
  return kNames;
}

}  // namespace vorl::web
