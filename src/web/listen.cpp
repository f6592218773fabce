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
#include <sys/resource.h>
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
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "common/process.hpp"
#include "common/unique_fd.hpp"
#include "web/memory_budget.hpp"
#include "web/server.hpp"

namespace vorl::web {

namespace net = boost::asio;
namespace http = boost::beast::http;
using Tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Beast's string view as the standard one: Beast's is Boost's own type,
// which converts to std::string_view only from Boost 1.81 on.
std::string_view stdView(boost::beast::string_view s) { return {s.data(), s.size()}; }

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// Page requests that may run git at the same time. Generous, so that slow
// pages hold up other pages only under a flood of them, yet bounded, so that
// a flood cannot start git processes without limit.
constexpr std::size_t kWorkers = 32;
// Descriptors kept free of connections: git children take up to six each
// while they start (three pipes), and the listening socket, the event loop,
// the standard streams and a static answer need some too.
constexpr std::size_t kDescriptorReserve = kWorkers * 6 + 64;
constexpr std::size_t kMinConnections = 16;

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

class Conn;

// The open connections, for the cap: how many there are and which of them
// wait for a request (new ones and idle keep-alive ones), oldest first. Used
// from the acceptor and from every connection's strand, hence the lock.
class Registry {
 public:
  explicit Registry(std::size_t cap) : cap_(cap) {}

  using Pos = std::list<std::weak_ptr<Conn>>::iterator;

  // Counts a new connection; false when it must be refused. At the cap the
  // connection that has waited longest for a request is closed to make room
  // (through `evict`), so that a flood of idle sockets cannot shut out the
  // health check; with none waiting, the newcomer is refused.
  bool admit(const std::function<void(std::shared_ptr<Conn>)>& evict) {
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
    if (victim) evict(std::move(victim));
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

struct Shared {
  const Server& srv;
  net::thread_pool& pool;
  bool checkHost;
  const ListenOptions& opts;
  Registry& registry;
  MemoryBudget& budget;
};

// One client connection. Every method below runs on the connection's strand
// (its own serial executor over the I/O threads), so the connection's state is
// touched by one thread at a time without a lock; the only work done off the
// strand is a page's answer, built on a worker of the pool and posted back.
//
// Deadlines: a request's header must arrive within the header timeout of the
// connection's start or of its first byte; a kept-alive connection may wait
// the idle timeout for its next request; a write that makes no progress for
// the write timeout ends the connection. A slow client that keeps sending or
// receiving is never cut off.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Tcp::socket sock, const Shared& sh) : sock_(std::move(sock)), sh_(sh), timer_(sock_.get_executor()) {}
  ~Conn() {
    if (waitPos_) sh_.registry.busy(*waitPos_);
    sh_.registry.closed(evicted_);
  }

  // Called on the acceptor's thread; hops onto the strand.
  void start() {
    net::dispatch(sock_.get_executor(), [self = shared_from_this()] { self->waitRequest(); });
  }

  // Called from the acceptor: closes the connection on its strand.
  void evict() {
    evicted_ = true;
    net::post(sock_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

 private:
  // On the strand: waits for the first byte of the next request.
  void waitRequest() {
    if (buf_.size() > 0) {  // pipelined: the next request is here already
      readHeader();
      return;
    }
    // A new connection's header deadline counts from its start.
    arm(first_ ? sh_.opts.headerTimeout : sh_.opts.idleTimeout);
    waitPos_ = sh_.registry.waiting(weak_from_this());
    sock_.async_wait(Tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (self->waitPos_) {
        self->sh_.registry.busy(*self->waitPos_);
        self->waitPos_.reset();
      }
      if (ec) {
        self->close();
        return;
      }
      if (!self->first_) self->arm(self->sh_.opts.headerTimeout);
      self->readHeader();
    });
  }

  // On the strand: reads the next request's header.
  void readHeader() {
    first_ = false;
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
    // The body gets a deadline of its own.
    arm(sh_.opts.headerTimeout);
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
    disarm();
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
      if (status == 0 || closed_) {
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
    for (const auto& f : msg) headers.add(stdView(f.name_string()), stdView(f.value()));
    auto req = Request::make(std::string(msg.method_string()), std::string(msg.target()), std::move(headers),
                             msg.version());
    bool keep = msg.keep_alive();
    parser_.reset();
    if (!req) {
      Response w;
      httpError(w, "400 Bad Request", 400);
      w.headers.set("Date", httpDate());
      w.headers.set("Content-Length", std::to_string(w.body.size()));
      send(std::move(w), false);
      return;
    }
    Dispatch d = sh_.srv.dispatch(*req, sh_.checkHost);
    if (!d.runsGit()) {
      send(sh_.srv.answer(*req, d), keep);
      return;
    }
    watchPeer();
    net::post(sh_.pool, [self = shared_from_this(), r = std::move(*req), d = std::move(d), keep]() mutable {
      self->buildPage(std::move(r), d, keep);
    });
  }

  // On a worker of the pool: builds a page that runs git, with the
  // connection's cancellation flag and a lease on the memory budget as the
  // request's context, then posts the answer back to the strand.
  void buildPage(Request r, const Dispatch& d, bool keep) {
    Response w;
    auto lease = sh_.budget.lease();
    if (!gone_) {
      proc::Context ctx;
      ctx.cancelled = &gone_;
      ctx.reserve = [&](std::size_t n) { lease->reserve(n, &gone_); };
      r.context = &ctx;
      try {
        w = sh_.srv.answer(r, d);
      } catch (const std::exception& e) {
        w = Response{};
        httpError(w, e.what(), 500);
        w.headers.set("Date", httpDate());
        w.headers.set("Content-Length", std::to_string(w.body.size()));
      }
      // What stays held until the answer is written.
      lease->settle(w.body.capacity());
    }
    net::post(sock_.get_executor(), [self = shared_from_this(), w = std::move(w), lease = std::move(lease),
                                     keep]() mutable {
      self->unwatchPeer();
      if (self->gone_ || self->closed_) {
        self->close();
        return;
      }
      self->lease_ = std::move(lease);
      self->send(std::move(w), keep);
    });
  }

  // On the strand: while a page is built, watches for the client going away
  // (end of stream or a reset), so that its git children can be stopped. A
  // client that pipelines its next request is not watched further.
  void watchPeer() {
    watching_ = true;
    sock_.async_wait(Tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (!self->watching_) return;
      if (ec) {
        self->gone_ = true;
        return;
      }
      char c;
      ssize_t n = ::recv(self->sock_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        self->gone_ = true;
      } else if (n < 0) {
        self->watchPeer();
      }
    });
  }

  void unwatchPeer() {
    if (!watching_) return;
    watching_ = false;
    error_code ignored;
    sock_.cancel(ignored);
  }

  // On the strand: writes the answer piece by piece, each piece under the
  // write deadline, then reads the next request or closes.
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
    keep_ = keep;
    serializer_.emplace(res_);
    writeSome();
  }

  void writeSome() {
    arm(sh_.opts.writeTimeout);
    http::async_write_some(sock_, *serializer_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->onWrite(ec);
    });
  }

  void onWrite(error_code ec) {
    if (!ec && !serializer_->is_done()) {
      writeSome();
      return;
    }
    disarm();
    serializer_.reset();
    res_ = {};
    lease_.reset();
    if (ec || !keep_ || closed_) {
      close();
      return;
    }
    waitRequest();
  }

  // On the strand: (re)starts the connection's one deadline; when it passes,
  // the connection is closed, which ends whatever operation is pending.
  void arm(std::chrono::milliseconds d) {
    ++timerGen_;
    timer_.expires_after(d);
    timer_.async_wait([self = shared_from_this(), gen = timerGen_](error_code ec) {
      if (!ec && gen == self->timerGen_) self->close();
    });
  }

  void disarm() {
    ++timerGen_;
    timer_.cancel();
  }

  // On the strand.
  void close() {
    if (closed_) return;
    closed_ = true;
    gone_ = true;
    disarm();
    error_code ignored;
    sock_.shutdown(Tcp::socket::shutdown_send, ignored);
    sock_.close(ignored);
  }

  Tcp::socket sock_;
  Shared sh_;
  net::steady_timer timer_;
  std::uint64_t timerGen_ = 0;
  boost::beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  std::optional<http::serializer<false, http::string_body>> serializer_;
  std::shared_ptr<MemoryBudget::Lease> lease_;  // the memory of the answer being written
  std::optional<Registry::Pos> waitPos_;        // in the registry while waiting for a request
  std::atomic<bool> gone_{false};               // the client has gone: stop its work
  std::atomic<bool> evicted_{false};            // closed to make room for a newer connection
  bool watching_ = false;
  bool closed_ = false;
  bool first_ = true;
  bool keep_ = false;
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
  Acceptor(net::io_context& ioc, Tcp::acceptor& acc, const Shared& sh, std::string addr)
      : ioc_(ioc), acc_(acc), sh_(sh), timer_(ioc), addr_(std::move(addr)) {}

  void arm() {
    acc_.async_wait(Tcp::acceptor::wait_read, [this](error_code ec) { onReady(ec); });
  }

  const std::optional<Error>& failure() const { return failure_; }

 private:
  void onReady(error_code ec) {
    if (ec) {
      stop(Error("accept tcp " + addr_ + ": " + lowerFirst(ec.message())));
      return;
    }
    while (true) {
      UniqueFd fd(::accept4(acc_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd.valid()) {
        backoff_ = std::chrono::milliseconds(0);
        if (!sh_.registry.admit([](std::shared_ptr<Conn> c) { c->evict(); })) continue;
        int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Tcp::socket sock(net::make_strand(ioc_));
        error_code aec;
        sock.assign(acc_.local_endpoint(aec).protocol(), fd.get(), aec);
        if (aec) {
          fd.reset();
          sh_.registry.closed(false);
          continue;
        }
        fd.release();  // the socket owns it now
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
  Tcp::acceptor& acc_;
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

// Binds and listens on exactly the address given. An IPv6 socket takes IPv4
// connections too when it listens on every interface or on an IPv4 address
// written in IPv6-mapped form ("[::ffff:127.0.0.1]:8765"), which an IPv6-only
// socket cannot bind.
Status bindAcceptor(Tcp::acceptor& acc, const Tcp::endpoint& ep) {
  UniqueFd fd(::socket(ep.address().is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail("socket: " + lowerFirst(error_code(errno, boost::system::system_category()).message()));
  error_code ec;
  acc.assign(ep.protocol(), fd.get(), ec);
  if (ec) return fail("socket: " + lowerFirst(ec.message()));
  fd.release();  // the acceptor owns it now
  acc.set_option(Tcp::acceptor::reuse_address(true), ec);
  if (ep.address().is_v6()) {
    const auto v6 = ep.address().to_v6();
    acc.set_option(net::ip::v6_only(!(v6.is_unspecified() || v6.is_v4_mapped())), ec);
  }
  acc.bind(ep, ec);
  if (ec) return fail("bind: " + lowerFirst(ec.message()));
  acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + lowerFirst(ec.message()));
  acc.non_blocking(true, ec);
  return {};
}

bool isLoopback(const net::ip::address& a) {
  if (a.is_loopback()) return true;
  return a.is_v6() && a.to_v6().is_v4_mapped() &&
         net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).is_loopback();
}

// The descriptors this process may have open (the program raises the limit
// as far as it may at start-up).
std::size_t descriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  return rl.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(rl.rlim_cur);
}

}  // namespace

Status Server::Listen(const std::string& addr, const ListenOptions& opts) const {
  try {
    net::io_context ioc;
    auto ep = resolveListen(ioc, addr);
    if (!ep) return fail(ep.error());
    std::string where = "listen tcp " + (addr.empty() ? std::string(":80") : addr) + ": ";
    Tcp::acceptor acc(ioc);
    auto st = bindAcceptor(acc, *ep);
    if (!st && ep->address().is_unspecified() && ep->address().is_v6()) {
      // No IPv6 on this machine: every interface means every IPv4 one.
      acc = Tcp::acceptor(ioc);
      ep = Tcp::endpoint(Tcp::v4(), ep->port());
      st = bindAcceptor(acc, *ep);
    }
    if (!st) return fail(where + st.error().message());
    error_code lec;
    auto bound = acc.local_endpoint(lec);
    if (!isLoopback(ep->address()) && opts.warn) {
      opts.warn("listening on " + (addr.empty() ? std::string(":80") : addr) +
                ", which is not a loopback address: everyone who can reach it can read this repository's "
                "prompts and diffs, without authentication");
    }
    if (opts.listening && !lec) opts.listening(bound.port());

    std::size_t cap = opts.maxConnections;
    std::size_t fdLimit = descriptorLimit();
    if (cap == 0) cap = std::max(kMinConnections, fdLimit > kDescriptorReserve ? fdLimit - kDescriptorReserve : 0);
    Registry registry(cap);
    MemoryBudget budget(opts.pageMemory != 0 ? opts.pageMemory : defaultPageMemory());

    net::thread_pool pool(kWorkers);
    Shared sh{*this, pool, true, opts, registry, budget};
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
