#pragma once
// The network library's names as the viewer's transport (address, acceptor,
// connection and listen) uses them, and its error texts in messages.
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "common/ascii.hpp"

namespace vorl::web {

namespace net = boost::asio;
using Tcp = net::ip::tcp;
using boost::system::error_code;

// The message of ec, its first letter made small ("address already in use").
inline std::string errorText(const error_code& ec) {
  std::string s = ec.message();
  if (!s.empty()) s[0] = ascii::toLower(s[0]);
  return s;
}

// The same for an error number of the system.
inline std::string errorText(int errnum) { return errorText(error_code(errnum, boost::system::system_category())); }

}  // namespace vorl::web
