// The transport's limits, with short deadlines: the server runs in a child
// process (listen never returns) on port 0 and is killed when the test ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "support/fake_store.hpp"
#include "support/loopback.hpp"
#include "web/server.hpp"

namespace vorl::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Served {
 public:
  explicit Served(ListenOptions opts) {
    int p[2];
    if (::pipe(p) != 0) return;
    UniqueFd readEnd(p[0]);
    UniqueFd writeEnd(p[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      readEnd.reset();
      auto srv = makeServer(std::make_unique<test::FakeStore>());
      opts.listening = [&writeEnd](unsigned short port) {
        (void)!::write(writeEnd.get(), &port, sizeof port);
        writeEnd.reset();
      };
      (void)srv->listen("127.0.0.1:0", opts);
      ::_exit(1);
    }
    writeEnd.reset();
    pollfd pf{readEnd.get(), POLLIN, 0};
    unsigned short port = 0;
    if (::poll(&pf, 1, 10000) == 1 && ::read(readEnd.get(), &port, sizeof port) == sizeof port) port_ = port;
  }
  ~Served() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class Client {
 public:
  explicit Client(int port) : fd_(test::connectLoopback(port)) {}

  bool ok() const { return fd_.valid(); }
  void send(const std::string& s) const { (void)!::send(fd_.get(), s.data(), s.size(), MSG_NOSIGNAL); }

  // Reads until the server closes or `within` passes; returns what came and
  // whether the connection was closed.
  std::pair<std::string, bool> readUntilClosed(std::chrono::milliseconds within) const {
    std::string got;
    auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      pollfd p{fd_.get(), POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
      char buf[65536];
      ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) return {got, true};
      got.append(buf, static_cast<std::size_t>(n));
    }
    return {got, false};
  }

  // Reads until what came ends with `end`, the server closes or `within`
  // passes; returns what came.
  std::string readUntilEnd(std::string_view end, std::chrono::milliseconds within) const {
    std::string got;
    auto deadline = Clock::now() + within;
    while (!got.ends_with(end) && Clock::now() < deadline) {
      pollfd p{fd_.get(), POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
      char buf[65536];
      ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  UniqueFd fd_;
};

const std::string kHealth = "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n";

TEST(Listen, DeadlinesCloseSilentSlowAndIdleConnections) {
  ListenOptions o;
  o.headerTimeout = 1000ms;
  o.idleTimeout = 4000ms;
  Served srv(o);
  ASSERT_NE(srv.port(), 0);

  Client silent(srv.port()), half(srv.port()), idle(srv.port());
  half.send("GET /healthz HTTP/1.1\r\nHost: loc");
  auto t0 = Clock::now();
  idle.send(kHealth);
  std::string answer = idle.readUntilEnd("\r\n\r\nok", 10s);
  EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
  auto [s, silentClosed] = silent.readUntilClosed(10s);
  EXPECT_TRUE(silentClosed);
  EXPECT_EQ(s, "");
  EXPECT_TRUE(half.readUntilClosed(10s).second);

  // A kept-alive connection waits the idle time, not the header time: it is
  // still open once the header deadline has closed the others, and closes
  // no earlier than its idle time. (No upper bound on time: a loaded machine
  // makes everything later.)
  EXPECT_FALSE(idle.readUntilClosed(1ms).second);
  auto [rest, idleClosed] = idle.readUntilClosed(10s);
  EXPECT_TRUE(idleClosed);
  EXPECT_EQ(rest, "");
  EXPECT_GT(Clock::now() - t0, 3900ms);

  // A client that sends its request slowly, but within the deadline, is
  // answered. A few pieces, so that a loaded machine's late wake-ups do not
  // add up to the deadline.
  Client trickle(srv.port());
  for (std::size_t at = 0; at < kHealth.size(); at += 8) {
    trickle.send(kHealth.substr(at, 8));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(trickle.readUntilEnd("ok", 10s).ends_with("ok"));
}

TEST(Listen, StalledReaderIsCutOffAfterTheWriteDeadline) {
  ListenOptions o;
  o.writeTimeout = 300ms;
  Served srv(o);
  Client c(srv.port());
  std::string many;
  for (int i = 0; i < 4000; ++i) many += "GET /static/style.css HTTP/1.1\r\nHost: localhost\r\n\r\n";
  c.send(many);
  std::this_thread::sleep_for(1500ms);  // never reading meanwhile
  auto [got, closed] = c.readUntilClosed(5s);
  EXPECT_TRUE(closed);
  EXPECT_LT(got.size(), 4000u * 1000u);  // far from every answer
}

TEST(Listen, AtTheCapTheOldestWaitingConnectionMakesRoom) {
  ListenOptions o;
  o.maxConnections = 16;
  Served srv(o);
  std::vector<Client> idle;
  for (int i = 0; i < 16; ++i) idle.emplace_back(srv.port());
  std::this_thread::sleep_for(200ms);
  std::vector<Client> checks;
  for (int i = 0; i < 4; ++i) {
    checks.emplace_back(srv.port());
    checks.back().send(kHealth);
    EXPECT_TRUE(checks.back().readUntilEnd("ok", 10s).ends_with("ok")) << i;
    EXPECT_TRUE(idle[static_cast<std::size_t>(i)].readUntilClosed(10s).second) << i;  // oldest first
  }
  idle.back().send("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_TRUE(idle.back().readUntilEnd("ok", 10s).ends_with("ok"));  // the newest stays
}

}  // namespace
}  // namespace vorl::web
