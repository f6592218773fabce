/*
 * Opens the listening TCP socket and accepts connections on it. bindAcceptor creates the
 * descriptor itself with close-on-exec, hands it to the asio acceptor and leaves it non-blocking.
 * Acceptor::onReady then runs when the socket is readable, drains every waiting connection with
 * accept4 and passes each admitted one to serve on its own strand before re-arming. A hard failure
 * records the error and stops the io_context.
 */
#include "web/transport.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>

#include "common/unique_fd.hpp"

namespace vorl::web {

Status bindAcceptor(Tcp::acceptor& acc, const Tcp::endpoint& ep) {
  // Creating the socket directly sets SOCK_CLOEXEC at creation, so the descriptor is never
  // inherited across exec.
  UniqueFd fd(::socket(ep.address().is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail("socket: " + errorText(errno));
  error_code ec;
  acc.assign(ep.protocol(), fd.get(), ec);
  if (ec) return fail("socket: " + errorText(ec));
  fd.release();  // the acceptor owns it now
  acc.set_option(Tcp::acceptor::reuse_address(true), ec);
  if (ep.address().is_v6()) {
    const auto v6 = ep.address().to_v6();
    // A wildcard or v4-mapped address stays dual-stack so that it also takes IPv4 connections; any
    // other IPv6 address is limited to IPv6.
    acc.set_option(net::ip::v6_only(!(v6.is_unspecified() || v6.is_v4_mapped())), ec);
  }
  acc.bind(ep, ec);
  if (ec) return fail("bind: " + errorText(ec));
  acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + errorText(ec));
  // Non-blocking, so the accept4 loop in onReady ends on EAGAIN instead of waiting.
  acc.non_blocking(true, ec);
  return {};
}

void Acceptor::onReady(error_code ec) {
  if (ec) {
    stop(Error("accept tcp " + addr_ + ": " + errorText(ec)));
    return;
  }
  while (true) {
    UniqueFd fd(::accept4(acc_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.valid()) {
      backoff_ = std::chrono::milliseconds(0);
      // A refused connection is closed by UniqueFd as the loop moves on.
      if (!sv_.registry.admit()) continue;
      int one = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Tcp::socket sock(net::make_strand(ioc_));
      error_code aec;
      sock.assign(acc_.local_endpoint(aec).protocol(), fd.get(), aec);
      if (aec) {
        fd.reset();
        // Reports the admitted connection as closed again, since it was never served.
        sv_.registry.closed(false);
        continue;
      }
      fd.release();  // the socket owns it now
      serve(std::move(sock), sv_);
      continue;
    }
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) break;
    if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == EPERM || e == ENETDOWN || e == ENOPROTOOPT ||
        e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH || e == EOPNOTSUPP || e == ENETUNREACH) {
      // These errors belong to one connection only, so the next one is tried.
      continue;
    }
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      // Out of descriptors or memory for now: wait and try again, growing
      // the pause up to a second, rather than spinning or giving up.
      backoff_ = backoff_.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(backoff_ * 2, std::chrono::milliseconds(1000));
      timer_.expires_after(backoff_);
      timer_.async_wait([this](error_code) { arm(); });
      return;
    }
    stop(Error("accept tcp " + addr_ + ": " + errorText(e)));
    return;
  }
  // The queue is empty, so wait for the next readiness.
  arm();
}

void Acceptor::stop(Error e) {
  // The reason is stored first, then stopping ioc_ ends every run loop on it.
  failure_ = std::move(e);
  ioc_.stop();
}

}  // namespace vorl::web
