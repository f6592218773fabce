// Server::listen: binds the address, sizes the connection cap and the memory
// budget, and runs the I/O threads until serving fails (see transport.hpp).
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <thread>
#include <vector>

#include "web/memory_budget.hpp"
#include "web/server.hpp"
#include "web/transport.hpp"

namespace vorl::web {

namespace {

// Page requests that may run git at the same time. Generous, so that slow
// pages hold up other pages only under a flood of them, yet bounded, so that
// a flood cannot start git processes without limit.
constexpr std::size_t kWorkers = 32;
// Descriptors kept free of connections: git children take up to six each
// while they start (three pipes), and the listening socket, the event loop,
// the standard streams and a static answer need some too.
constexpr std::size_t kDescriptorReserve = kWorkers * 6 + 64;
constexpr std::size_t kMinConnections = 16;

// The descriptors this process may have open (the program raises the limit
// as far as it may at start-up).
std::size_t descriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  return rl.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(rl.rlim_cur);
}

}  // namespace

Status Server::listen(const std::string& addr, const ListenOptions& opts) const {
  try {
    std::size_t cap = opts.maxConnections;
    std::size_t fdLimit = descriptorLimit();
    if (cap == 0) cap = std::max(kMinConnections, fdLimit > kDescriptorReserve ? fdLimit - kDescriptorReserve : 0);
    // Before the I/O context, so that connections still queued in it when it
    // goes can leave the registry and give back their memory.
    Registry registry(cap);
    MemoryBudget budget(opts.pageMemory != 0 ? opts.pageMemory : defaultPageMemory());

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

    net::thread_pool pool(kWorkers);
    Serving sv{*this, pool, opts, registry, budget};
    Acceptor acceptor(ioc, acc, sv, addr);
    acceptor.arm();

    // Up to four I/O threads share the context; each connection's strand
    // keeps its handlers in order.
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
