// Serving HTTP over TCP with Boost.Beast and Asio; the only file of the
// viewer that knows the network library.
//
// Connections are served asynchronously on a small set of I/O threads, so an
// idle keep-alive connection or a client that stops halfway through a request
// costs a socket and a buffer, not a thread. The page handlers run git and
// block until it ends; they run on a separate pool of worker threads and hand
// their answer back to the connection, so a slow page never stalls the other
// connections. The health check and the stylesheet are answered directly.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "web/server.hpp"

namespace vorl::web {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// Page requests that may run git at the same time. Generous, so that slow
// pages hold up other pages only under a flood of them, yet bounded, so that
// a flood cannot start git processes without limit.
constexpr std::size_t kWorkers = 32;

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

struct Shared {
  const Server& srv;
  net::thread_pool& pool;
  bool restrictHost;
};

// One client connection. Every method below runs on the connection's strand
// (its own serial executor over the I/O threads), so the connection's state is
// touched by one thread at a time without a lock; the only work done off the
// strand is a page's answer, built on a worker of the pool and posted back.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // Called on the acceptor's thread; hops onto the strand.
  Conn(tcp::socket sock, const Shared& sh) : sock_(std::move(sock)), sh_(sh) {}

  void start() {
    net::dispatch(sock_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  // On the strand: reads the next request's header.
  void read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    http::async_read_header(sock_, buf_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->onHeader(ec);
    });
  }

  // On the strand. A client that sent "Expect: 100-continue" waits for a
  // go-ahead before it sends its body; give it one rather than leave both
  // sides waiting.
  void onHeader(error_code ec) {
    if (ec || parser_->is_done()) {
      onRead(ec);
      return;
    }
    auto body = [self = shared_from_this()] {
      http::async_read(self->sock_, self->buf_, *self->parser_,
                       [self](error_code e, std::size_t) { self->onRead(e); });
    };
    const auto& msg = parser_->get();
    auto expect = msg[http::field::expect];
    if (msg.version() >= 11 && boost::beast::iequals(expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(sock_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this(), body](error_code e, std::size_t) {
                         if (e) {
                           self->close();
                           return;
                         }
                         body();
                       });
      return;
    }
    body();
  }

  // On the strand: answers a whole request, at once when it needs no git,
  // else on a worker of the pool, whose answer is posted back to the strand.
  void onRead(error_code ec) {
    if (ec) {
      int status = 0;
      std::string msg;
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        status = 431;
        msg = "431 Request Header Fields Too Large";
      } else if (ec == http::error::body_limit) {
        status = 413;
        msg = "413 Request Entity Too Large";
      } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                 ec != http::error::end_of_stream &&
                 ec != http::error::partial_message) {
        status = 400;
        msg = "400 Bad Request";
      }
      if (status == 0) {
        close();
        return;
      }
      Response w;
      httpError(w, msg, status);
      w.headers.set("Date", httpDate());
      w.headers.set("Content-Length", std::to_string(w.body.size()));
      send(std::move(w), false);
      return;
    }
    const auto& msg = parser_->get();
    version_ = msg.version();
    Headers headers;
    for (const auto& f : msg) headers.add(f.name_string(), f.value());
    auto req = Request::make(std::string(msg.method_string()), std::string(msg.target()), std::move(headers),
                             msg.version());
    bool keep = msg.keep_alive();
    if (!req) {
      Response w;
      httpError(w, "400 Bad Request", 400);
      w.headers.set("Date", httpDate());
      w.headers.set("Content-Length", std::to_string(w.body.size()));
      send(std::move(w), false);
      return;
    }
    Dispatch d = sh_.srv.dispatch(*req, sh_.restrictHost);
    if (!d.runsGit()) {
      send(sh_.srv.answer(*req, d), keep);
      return;
    }
    net::post(sh_.pool, [self = shared_from_this(), r = std::move(*req), d = std::move(d), keep]() {
      Response w;
      try {
        w = self->sh_.srv.answer(r, d);
      } catch (const std::exception& e) {
        w = Response{};
        httpError(w, e.what(), 500);
        w.headers.set("Date", httpDate());
        w.headers.set("Content-Length", std::to_string(w.body.size()));
      }
      net::post(self->sock_.get_executor(),
                [self, w = std::move(w), keep]() mutable { self->send(std::move(w), keep); });
    });
  }

  // On the strand: writes the answer, then reads the next request or closes.
  void send(Response w, bool keep) {
    if (auto c = w.headers.get("Connection"); c && *c == "close") keep = false;
    w.headers.del("Connection");
    res_ = {};
    res_.version(11);
    res_.result(static_cast<unsigned>(w.status));
    for (const auto& [k, v] : w.headers.all()) res_.insert(k, v);
    res_.body() = std::move(w.body);
    res_.keep_alive(keep);
    // An HTTP/1.0 client keeps the connection only when told so.
    if (keep && version_ < 11) res_.set(http::field::connection, "keep-alive");
    http::async_write(sock_, res_, [self = shared_from_this(), keep](error_code ec, std::size_t) {
      if (ec || !keep) {
        self->close();
        return;
      }
      self->read();
    });
  }

  // On the strand.
  void close() {
    error_code ignored;
    sock_.shutdown(tcp::socket::shutdown_send, ignored);
    sock_.close(ignored);
  }

  tcp::socket sock_;
  Shared sh_;
  boost::beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  unsigned version_ = 11;  // of the request being answered
};

// Accepts connections with accept4 so that every socket is close-on-exec
// from the start: the git children that handlers start must not inherit
// client connections (a client would otherwise wait for git to exit before
// seeing its connection closed). Its handlers run on the I/O context without
// a strand; only one accept wait is outstanding at a time, so they never
// overlap.
class Acceptor {
 public:
  Acceptor(net::io_context& ioc, tcp::acceptor& acc, const Shared& sh, std::string addr)
      : ioc_(ioc), acc_(acc), sh_(sh), timer_(ioc), addr_(std::move(addr)) {}

  void arm() {
    acc_.async_wait(tcp::acceptor::wait_read, [this](error_code ec) { onReady(ec); });
  }

  const std::optional<Error>& failure() const { return failure_; }

 private:
  void onReady(error_code ec) {
    if (ec) {
      stop(Error("accept tcp " + addr_ + ": " + lowerFirst(ec.message())));
      return;
    }
    while (true) {
      int fd = ::accept4(acc_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        backoff_ = std::chrono::milliseconds(0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        tcp::socket sock(net::make_strand(ioc_));
        error_code aec;
        sock.assign(acc_.local_endpoint(aec).protocol(), fd, aec);
        if (aec) {
          ::close(fd);
          continue;
        }
        std::make_shared<Conn>(std::move(sock), sh_)->start();
        continue;
      }
      int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) break;
      if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == EPERM || e == ENETDOWN || e == ENOPROTOOPT ||
          e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH || e == EOPNOTSUPP || e == ENETUNREACH) {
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
      stop(Error("accept tcp " + addr_ + ": " + lowerFirst(error_code(e, boost::system::system_category()).message())));
      return;
    }
    arm();
  }

  void stop(Error e) {
    failure_ = std::move(e);
    ioc_.stop();
  }

  net::io_context& ioc_;
  tcp::acceptor& acc_;
  Shared sh_;
  net::steady_timer timer_;
  std::string addr_;
  std::chrono::milliseconds backoff_{0};
  std::optional<Error> failure_;
};

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6]:port" and ":port".
Result<HostPort> splitHostPort(const std::string& addr) {
  auto bad = [&](std::string_view why) {
    return fail("listen tcp: address " + addr + ": " + std::string(why));
  };
  std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return bad("missing port in address");
  HostPort hp;
  if (!addr.empty() && addr[0] == '[') {
    std::size_t close = addr.find(']');
    if (close == std::string::npos) return bad("missing ']' in address");
    if (close + 1 != colon) return bad(close + 1 == addr.size() ? "missing port in address" : "too many colons in address");
    hp.host = addr.substr(1, close - 1);
  } else {
    hp.host = addr.substr(0, colon);
    if (hp.host.find(':') != std::string::npos) return bad("too many colons in address");
  }
  hp.port = addr.substr(colon + 1);
  if (hp.port.empty()) hp.port = "0";
  // A number must name a TCP port; the resolver would otherwise take it
  // modulo 65536 and listen somewhere else than the address says.
  if (std::all_of(hp.port.begin(), hp.port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long n = 0;
    for (char c : hp.port) {
      n = n * 10 + static_cast<unsigned long>(c - '0');
      if (n > 65535) return bad("invalid port");
    }
  }
  return hp;
}

Result<tcp::endpoint> resolveListen(net::io_context& ioc, const std::string& addr) {
  std::string a = addr.empty() ? ":80" : addr;
  auto hp = splitHostPort(a);
  if (!hp) return fail(hp.error());
  tcp::resolver resolver(ioc);
  error_code ec;
  auto results = resolver.resolve(hp->host, hp->port, tcp::resolver::passive, ec);
  if (ec == net::error::service_not_found) return fail("listen tcp: address " + a + ": unknown port");
  if (ec || results.empty()) {
    std::string what = hp->host.empty() ? hp->port : hp->host;
    return fail("listen tcp: lookup " + what + ": " + lowerFirst(ec ? ec.message() : "no such host"));
  }
  // A name prefers its IPv4 address; every interface prefers the IPv6 wildcard,
  // which also takes IPv4 connections.
  bool wantV6 = hp->host.empty();
  for (const auto& e : results) {
    if (e.endpoint().address().is_v6() == wantV6) return e.endpoint();
  }
  return results.begin()->endpoint();
}

Status bindAcceptor(tcp::acceptor& acc, const tcp::endpoint& ep, bool dualStack) {
  int fd = ::socket(ep.address().is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + lowerFirst(error_code(errno, boost::system::system_category()).message()));
  error_code ec;
  acc.assign(ep.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return fail("socket: " + lowerFirst(ec.message()));
  }
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ep.address().is_v6()) acc.set_option(net::ip::v6_only(!dualStack), ec);
  acc.bind(ep, ec);
  if (ec) return fail("bind: " + lowerFirst(ec.message()));
  acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + lowerFirst(ec.message()));
  acc.non_blocking(true, ec);
  return {};
}

}  // namespace

Status Server::Listen(const std::string& addr) const {
  // Writes to a peer that has gone are reported as errors, not as a signal.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    net::io_context ioc;
    auto ep = resolveListen(ioc, addr);
    if (!ep) return fail(ep.error());
    std::string where = "listen tcp " + (addr.empty() ? std::string(":80") : addr) + ": ";
    tcp::acceptor acc(ioc);
    bool wildcard = ep->address().is_unspecified();
    auto st = bindAcceptor(acc, *ep, wildcard);
    if (!st && wildcard && ep->address().is_v6()) {
      // No IPv6 on this machine: every interface means every IPv4 one.
      acc = tcp::acceptor(ioc);
      ep = tcp::endpoint(tcp::v4(), ep->port());
      st = bindAcceptor(acc, *ep, false);
    }
    if (!st) return fail(where + st.error().message());

    bool restrictHost = ep->address().is_loopback() ||
                        (ep->address().is_v6() && ep->address().to_v6().is_v4_mapped() &&
                         net::ip::make_address_v4(net::ip::v4_mapped, ep->address().to_v6()).is_loopback());
    net::thread_pool pool(kWorkers);
    Shared sh{*this, pool, restrictHost};
    Acceptor acceptor(ioc, acc, sh, addr);
    acceptor.arm();

    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    auto runLoop = [&ioc] {
      while (true) {
        try {
          ioc.run();
          return;
        } catch (const std::exception&) {
          // A handler failed unexpectedly; its connection is dropped and
          // serving goes on.
        }
      }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < n; ++i) threads.emplace_back(runLoop);
    runLoop();
    ioc.stop();
    for (auto& t : threads) t.join();
    pool.stop();
    pool.join();
    if (acceptor.failure()) return fail(*acceptor.failure());
    return fail("listen tcp " + addr + ": server stopped");
  } catch (const std::exception& e) {
    return fail(std::string("listen tcp ") + addr + ": " + e.what());
  }
}

}  // namespace vorl::web
