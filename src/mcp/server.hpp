#pragma once
// A Model Context Protocol server on a pair of file descriptors (standard
// input and output): the lifecycle (initialize with version negotiation,
// ping, the end of input), tools/list and tools/call over a set of tools, and
// the protocol's errors. Nothing but protocol messages is written to the
// output; diagnostics go to the log.
//
// The reading thread answers everything but tools/call itself. Tool calls go
// to a small pool of worker threads through a bounded queue, so that several
// are answered at once and a burst beyond the queue is refused at once
// rather than piling up. Every call has a deadline; a call still running then
// is answered with an error and its cancellation flag is raised, as it is when
// the client sends notifications/cancelled for it or goes away (closes the
// input or the output).
#include <array>
#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tool.hpp"

namespace vorl::mcp {

// The protocol versions served, newest first.
inline constexpr std::array<std::string_view, 4> kProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                      "2024-11-05"};

// The version to answer a client that asks for `asked`: that version when it
// is served, else the newest.
std::string_view negotiateVersion(std::string_view asked);

struct ServerOptions {
  std::string name = "vorl";
  std::string title;
  std::string version;
  std::string instructions;                       // told to the client at initialize; empty: none
  std::size_t workers = 4;                        // tool calls run at once
  std::size_t queue = 16;                         // tool calls waiting for a worker
  std::size_t maxMessage = std::size_t{1} << 20;  // bytes in one line
  std::chrono::milliseconds deadline{120000};     // a tool call's time
  // After the input ends and every call is cancelled, how long workers
  // still running a call are waited for.
  std::chrono::milliseconds shutdownGrace{5000};
};

class Server {
 public:
  Server(std::vector<Tool> tools, ServerOptions opts, std::ostream& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves the messages read from inFd, answering on outFd, until inFd ends,
  // the reader of outFd goes away or stopFd (when not -1: a signalfd, say)
  // becomes readable. Then the calls in progress are cancelled (their git
  // children ended) and not answered. Returns false when a worker was still
  // busy after the grace period; it is left behind.
  bool serve(int inFd, int outFd, int stopFd = -1);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vorl::mcp
