#include "web/host_check.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace vorl::web {

namespace {

std::string lowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool isLoopbackV4(std::string_view h) {
  int parts = 0;
  int first = -1;
  while (true) {
    std::size_t dot = h.find('.');
    std::string_view part = h.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

bool isPort(std::string_view p) {
  return p.size() <= 5 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool hostIsLoopback(std::string_view host) {
  std::string h = lowerAscii(host);
  std::string_view name = h;
  if (name.starts_with("[")) {
    std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return false;
    return name.substr(0, close + 1) == "[::1]";
  }
  std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    if (!isPort(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  return name == "localhost" || isLoopbackV4(name);
}

}  // namespace vorl::web
