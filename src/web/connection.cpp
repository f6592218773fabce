// One client connection: its requests read under their deadlines, answered,
// and the answers written back.
//
// Connections are served asynchronously on a small set of I/O threads, so an
// idle keep-alive connection or a client that stops halfway through a request
// costs a socket and a buffer, not a thread. The page handlers run git and
// block until it ends; they run on a separate pool of worker threads and hand
// their answer back to the connection, so a slow page never stalls the other
// connections. The health check and the stylesheet are answered directly.
#include "web/transport.hpp"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>

#include "common/process.hpp"
#include "web/memory_budget.hpp"
#include "web/server.hpp"

namespace vorl::web {

namespace http = boost::beast::http;

namespace {

// Beast's string view as the standard one: Beast's is Boost's own type,
// which converts to std::string_view only from Boost 1.81 on.
std::string_view stdView(boost::beast::string_view s) { return {s.data(), s.size()}; }

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;

// An error answer made by the transport rather than by a handler: finished
// with Date and Content-Length as Server::answer finishes the others.
Response errorAnswer(std::string_view msg, int status) {
  Response w;
  httpError(w, msg, status);
  w.headers.set("Date", httpDate());
  w.headers.set("Content-Length", std::to_string(w.body.size()));
  return w;
}

// The answer to a request that could not be read, or nullopt when the
// connection is just closed (the client went away or stopped sending).
std::optional<Response> readFailure(error_code ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return errorAnswer("431 Request Header Fields Too Large", 431);
  }
  if (ec == http::error::body_limit) return errorAnswer("413 Request Entity Too Large", 413);
  if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
      ec != http::error::partial_message) {
    return errorAnswer("400 Bad Request", 400);
  }
  return std::nullopt;
}

}  // namespace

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
  Conn(Tcp::socket sock, const Serving& sv) : sock_(std::move(sock)), sv_(sv), timer_(sock_.get_executor()) {}
  ~Conn() {
    if (waitPos_) sv_.registry.busy(*waitPos_);
    sv_.registry.closed(evicted_);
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
    arm(first_ ? sv_.opts.headerTimeout : sv_.opts.idleTimeout);
    waitPos_ = sv_.registry.waiting(weak_from_this());
    sock_.async_wait(Tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (self->waitPos_) {
        self->sv_.registry.busy(*self->waitPos_);
        self->waitPos_.reset();
      }
      if (ec) {
        self->close();
        return;
      }
      if (!self->first_) self->arm(self->sv_.opts.headerTimeout);
      self->readHeader();
    });
  }

  // On the strand: reads the next request's header.
  void readHeader() {
    first_ = false;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    http::async_read_header(sock_, buf_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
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
    arm(sv_.opts.headerTimeout);
    auto body = [self = shared_from_this()] {
      http::async_read(self->sock_, self->buf_, *self->parser_, [self](error_code e, std::size_t) { self->onRead(e); });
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
      auto refusal = readFailure(ec);
      if (!refusal || closed_) {
        close();
        return;
      }
      send(std::move(*refusal), false);
      return;
    }
    const auto& msg = parser_->get();
    version_ = msg.version();
    Headers headers;
    for (const auto& f : msg) headers.add(stdView(f.name_string()), stdView(f.value()));
    auto req =
        Request::make(std::string(msg.method_string()), std::string(msg.target()), std::move(headers), msg.version());
    bool keep = msg.keep_alive();
    parser_.reset();
    if (!req) {
      send(errorAnswer("400 Bad Request", 400), false);
      return;
    }
    // Served over the network: the Host check is always made.
    Dispatch d = sv_.srv.dispatch(*req, true);
    if (!d.runsGit()) {
      send(sv_.srv.answer(*req, d), keep);
      return;
    }
    watchPeer();
    net::post(sv_.pool, [self = shared_from_this(), r = std::move(*req), d = std::move(d), keep]() mutable {
      self->buildPage(std::move(r), d, keep);
    });
  }

  // On a worker of the pool: builds a page that runs git, with the
  // connection's cancellation flag and a lease on the memory budget as the
  // request's context, then posts the answer back to the strand.
  void buildPage(Request r, const Dispatch& d, bool keep) {
    Response w;
    auto lease = sv_.budget.lease();
    if (!gone_) {
      proc::Context ctx;
      ctx.cancelled = &gone_;
      ctx.reserve = [&](std::size_t n) { lease->reserve(n, &gone_); };
      r.context = &ctx;
      try {
        w = sv_.srv.answer(r, d);
      } catch (const std::exception& e) {
        w = errorAnswer(e.what(), 500);
      }
      // What stays held until the answer is written.
      lease->settle(w.body.capacity());
    }
    net::post(sock_.get_executor(),
              [self = shared_from_this(), w = std::move(w), lease = std::move(lease), keep]() mutable {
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
    arm(sv_.opts.writeTimeout);
    http::async_write_some(sock_, *serializer_,
                           [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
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
  Serving sv_;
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

void serve(Tcp::socket sock, const Serving& sv) { std::make_shared<Conn>(std::move(sock), sv)->start(); }

void evict(const std::shared_ptr<Conn>& c) { c->evict(); }

}  // namespace vorl::web
