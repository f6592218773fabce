#pragma once
// The viewer's transport, the only part of it that knows Boost.Beast and
// Asio, and how its pieces meet: the address to listen on (address.cpp), the
// acceptor with the registry that caps the open connections (acceptor.cpp),
// each connection (connection.cpp), and Server::listen, which binds the
// address and starts the threads (listen.cpp).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/ascii.hpp"
#include "common/error.hpp"

namespace vorl::web {

namespace net = boost::asio;
using Tcp = net::ip::tcp;
using boost::system::error_code;

class Server;
struct ListenOptions;
class MemoryBudget;
class Registry;
class Conn;

// The message of an error, its first letter made small ("address already in
// use"), for the end of a message.
inline std::string errorText(const error_code& ec) {
  std::string s = ec.message();
  if (!s.empty()) s[0] = ascii::toLower(s[0]);
  return s;
}
inline std::string errorText(int errnum) { return errorText(error_code(errnum, boost::system::system_category())); }

// --- The address (address.cpp).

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

// --- Connections (connection.cpp).

// What every connection of one listen shares.
struct Serving {
  const Server& srv;
  net::thread_pool& pool;  // builds the pages that run git
  const ListenOptions& opts;
  Registry& registry;
  MemoryBudget& budget;
};

// Serves a socket that the registry has counted, on a strand of its own,
// until the connection closes.
void serve(Tcp::socket sock, const Serving& sv);

// Closes the connection on its strand, to make room for a newer one.
void evict(const std::shared_ptr<Conn>& c);

// --- Accepting (acceptor.cpp).

// The open connections, for the cap: how many there are and which of them
// wait for a request (new ones and idle keep-alive ones), oldest first. Used
// from the acceptor and from every connection's strand, hence the lock.
class Registry {
 public:
  explicit Registry(std::size_t cap) : cap_(cap) {}

  using Pos = std::list<std::weak_ptr<Conn>>::iterator;

  // Counts a new connection; false when it must be refused. At the cap the
  // connection that has waited longest for a request is evicted to make
  // room, so that a flood of idle sockets cannot shut out the health check;
  // with none waiting, the newcomer is refused.
  bool admit() {
    std::shared_ptr<Conn> victim;
    {
      std::lock_guard lock(mu_);
      if (open_ - evicting_ >= cap_) {
        for (auto& w : waiting_) {
          victim = w.lock();
          w.reset();  // no longer a candidate; its owner erases the entry
          if (victim) break;
        }
        if (!victim) return false;
        ++evicting_;
      }
      ++open_;
    }
    if (victim) evict(victim);
    return true;
  }

  void closed(bool evicted) {
    std::lock_guard lock(mu_);
    --open_;
    if (evicted) --evicting_;
  }

  Pos waiting(std::weak_ptr<Conn> c) {
    std::lock_guard lock(mu_);
    return waiting_.insert(waiting_.end(), std::move(c));
  }

  void busy(Pos p) {
    std::lock_guard lock(mu_);
    waiting_.erase(p);
  }

 private:
  const std::size_t cap_;
  std::mutex mu_;
  std::size_t open_ = 0;
  std::size_t evicting_ = 0;
  std::list<std::weak_ptr<Conn>> waiting_;
};

// Binds and listens on exactly the endpoint given. An IPv6 socket takes IPv4
// connections too when it listens on every interface or on an IPv4 address
// written in IPv6-mapped form ("[::ffff:127.0.0.1]:8765"), which an IPv6-only
// socket cannot bind.
Status bindAcceptor(Tcp::acceptor& acc, const Tcp::endpoint& ep);

// Accepts connections with accept4 so that every socket is close-on-exec
// from the start: the git children that handlers start must not inherit
// client connections (a client would otherwise wait for git to exit before
// seeing its connection closed). Its handlers run on the I/O context without
// a strand; only one accept wait is outstanding at a time, so they never
// overlap. A failure to accept stops the I/O context.
class Acceptor {
 public:
  Acceptor(net::io_context& ioc, Tcp::acceptor& acc, const Serving& sv, std::string addr)
      : ioc_(ioc), acc_(acc), sv_(sv), timer_(ioc), addr_(std::move(addr)) {}

  void arm() {
    acc_.async_wait(Tcp::acceptor::wait_read, [this](error_code ec) { onReady(ec); });
  }

  const std::optional<Error>& failure() const { return failure_; }

 private:
  void onReady(error_code ec);
  void stop(Error e);

  net::io_context& ioc_;
  Tcp::acceptor& acc_;
  Serving sv_;
  net::steady_timer timer_;
  std::string addr_;
  std::chrono::milliseconds backoff_{0};
  std::optional<Error> failure_;
};

}  // namespace vorl::web
