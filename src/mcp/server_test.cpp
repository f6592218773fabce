/*
 * Drives a real Server over pipes from a second thread and checks its lines byte for byte or by
 * JSON path through at(). Session owns the pipes, runs serve() under std::async and reads answers
 * with a timeout. Of the testTools, wait blocks at a shared Gate the test opens, and stuck ignores
 * cancellation. Tests send requests and use the Gate's counters to know when calls are running or
 * have seen their cancellation. Then they check answers, silence, serve()'s result and the log.
 */
#include "mcp/server.hpp"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "mcp/json_at_test.hpp"

namespace vorl::mcp {
namespace {

using namespace std::chrono_literals;

// A gate a test tool waits at until the test opens it (or its call is
// cancelled); it counts the calls that reached it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int arrived = 0;
  int sawCancel = 0;

  // Waits for the gate or the call's cancellation; true when cancelled.
  bool pass(const CallContext& ctx) {
    std::unique_lock lock(mu);
    // arrived is counted and announced before waiting, so a test can tell that a call has reached
    // a worker.
    ++arrived;
    cv.notify_all();
    while (!open && !ctx.cancelled) cv.wait_for(lock, 5ms);
    // Counted whenever the flag is up on leaving, so a call both released and cancelled counts
    // here too.
    if (ctx.cancelled) ++sawCancel;
    cv.notify_all();
    return ctx.cancelled;
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  // Waits up to 5 s for the counter chosen by member pointer, such as &Gate::arrived, to reach n;
  // false on timeout, which fails the ASSERT around it.
  bool waitFor(int n, int Gate::*counter) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return this->*counter >= n; });
  }
};

// Three tools in a fixed order, echo, wait, stuck; the tool-list test relies on their indices.
std::vector<Tool> testTools(const std::shared_ptr<Gate>& gate) {
  std::vector<Tool> tools;
  Tool echo;
  echo.name = "echo";
  echo.title = "Echo";
  echo.description = "Says the text back.";
  // text is required and times is an integer from 1 to 3, the range the out-of-range message in
  // CallsTools quotes.
  echo.params = {Param::string("text", "what to say").needed(), Param::integer("times", "", 1, 3)};
  echo.outputSchema = R"({"type":"object","properties":{"said":{"type":"string"}},"required":["said"]})";
  echo.call = [](const Args& a, const CallContext&) -> std::expected<ToolOutput, ToolError> {
    // Set texts pick each failure path in the server: "fail" a tool error with no field, "bad
    // field" one naming times, "throw" an exception.
    if (*a.string("text") == "fail") return std::unexpected(ToolError{"it failed", ""});
    if (*a.string("text") == "bad field") return std::unexpected(ToolError{"argument \"times\" is odd", "times"});
    if (*a.string("text") == "throw") throw std::runtime_error("boom");
    std::string said;
    // times defaults to 1, so {"text":"ab","times":2} says "abab".
    for (std::int64_t i = 0; i < a.integer("times").value_or(1); ++i) said += *a.string("text");
    return ToolOutput{R"({"said":")" + said + R"("})", said};
  };
  tools.push_back(echo);
  Tool wait;
  wait.name = "wait";
  wait.description = "Waits at the gate.";
  wait.call = [gate](const Args&, const CallContext& ctx) -> std::expected<ToolOutput, ToolError> {
    // A cancelled wait returns a tool error whose answer is never sent, since the call is already
    // settled by whoever cancelled it.
    if (gate->pass(ctx)) return std::unexpected(ToolError{"cancelled", ""});
    return ToolOutput{"{}", "passed"};
  };
  tools.push_back(wait);
  Tool stuck;
  stuck.name = "stuck";
  stuck.description = "Ignores its cancellation for a while.";
  stuck.call = [](const Args&, const CallContext&) -> std::expected<ToolOutput, ToolError> {
    // Sleeps 400 ms without looking at its context, longer than the 200 ms deadline and the 50 ms
    // grace the tests use.
    std::this_thread::sleep_for(400ms);
    return ToolOutput{"{}", "late"};
  };
  tools.push_back(stuck);
  return tools;
}

// A server on two pipes, run on a thread: the test writes lines to its input
// and reads the lines it answers.
class Session {
 public:
  explicit Session(ServerOptions opts = {}) : gate(std::make_shared<Gate>()) {
    // Ignored so that writing into a pipe whose reader is closed fails with an error instead of
    // ending the test process; the output-closed cases depend on it.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    toServer_ = in[1];
    fromServer_ = out[0];
    serverIn_ = in[0];
    serverOut_ = out[1];
    int stop[2];
    EXPECT_EQ(::pipe(stop), 0);
    stopWrite_ = stop[1];
    stopRead_ = stop[0];
    server_ = std::make_unique<Server>(testTools(gate), std::move(opts), log_);
    // serve runs on its own thread; the server ends of the pipes are closed only after it returns,
    // since serve leaves them open.
    done_ = std::async(std::launch::async, [this] {
      const bool settled = server_->serve(serverIn_, serverOut_, stopRead_);
      ::close(serverIn_);
      ::close(serverOut_);
      return settled;
    });
  }
  ~Session() {
    // Closing input ends serve the normal way; the wait is bounded so a hung server cannot hang
    // the test.
    closeInput();
    if (done_.valid()) done_.wait_for(10s);
    if (fromServer_ >= 0) ::close(fromServer_);
    ::close(stopWrite_);
    ::close(stopRead_);
  }

  void send(std::string_view line) {
    std::string l(line);
    l += '\n';
    ASSERT_EQ(::write(toServer_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next line the server writes, or "" when none comes within `wait`.
  std::string recv(std::chrono::milliseconds wait = 5s) {
    for (;;) {
      // Bytes read past the previous newline stay in buffered_ and are returned first.
      const std::size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      pollfd pfd{fromServer_, POLLIN, 0};
      // A timeout or the end of the server's output gives "".
      if (::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return "";
      char buf[65536];
      const ssize_t n = ::read(fromServer_, buf, sizeof buf);
      if (n <= 0) return "";
      buffered_.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::string ask(std::string_view line) {
    send(line);
    return recv();
  }
  void initialize(std::string_view version = "2025-11-25") {
    // Uses id 0 and asserts the asked version was granted, then sends notifications/initialized so
    // the server is Ready.
    const std::string got =
        ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + std::string(version) +
            R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    ASSERT_EQ(at(got, "result.protocolVersion"), '"' + std::string(version) + '"') << got;
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  void closeInput() {
    if (toServer_ >= 0) ::close(toServer_);
    toServer_ = -1;
  }
  void closeOutput() {
    ::close(fromServer_);
    // Set to -1 so the destructor does not close the descriptor a second time.
    fromServer_ = -1;
  }
  // What a signal does to `vorl mcp`: its signalfd becomes readable.
  void stop() { ASSERT_EQ(::write(stopWrite_, "x", 1), 1); }
  // serve()'s result once it returns within `wait`.
  std::optional<bool> finished(std::chrono::milliseconds wait = 5s) {
    // nullopt when serve has not returned within wait.
    if (done_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return done_.get();
  }
  std::string log() const { return log_.str(); }

  std::shared_ptr<Gate> gate;

 private:
  std::ostringstream log_;
  int toServer_ = -1, fromServer_ = -1, serverIn_ = -1, serverOut_ = -1, stopRead_ = -1, stopWrite_ = -1;
  std::string buffered_;
  std::unique_ptr<Server> server_;
  std::future<bool> done_;
};

// args is pasted in raw, so a test can send a non-object such as [1].
std::string call(int id, std::string_view tool, std::string_view args) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + std::string(args) + "}}";
}

TEST(Negotiation, AnswersTheAskedVersionWhenServedElseTheNewest) {
  EXPECT_EQ(negotiateVersion("2025-06-18"), "2025-06-18");
  EXPECT_EQ(negotiateVersion("2024-11-05"), "2024-11-05");
  // An unserved or empty version falls back to the newest served.
  EXPECT_EQ(negotiateVersion("2099-01-01"), kProtocolVersions.front());
  EXPECT_EQ(negotiateVersion(""), kProtocolVersions.front());
}

TEST(Server, Lifecycle) {
  ServerOptions opts;
  opts.version = "9.9";
  opts.title = "Vorl";
  opts.instructions = "Ask why.";
  Session s(opts);
  // Before initialize only ping is served; an unknown method is unknown in
  // every phase (a client probing for a newer protocol learns it so).
  EXPECT_EQ(s.ask(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":null})"),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // tools/list before initialize is an invalid request, not an unknown method.
  EXPECT_EQ(at(s.ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"), "error.code"), "-32600");
  EXPECT_EQ(at(s.ask(R"({"jsonrpc":"2.0","id":2,"method":"server/discover","params":{}})"), "error.code"), "-32601");
  // No protocolVersion: invalid params naming the field.
  const std::string noVersion = s.ask(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{}})");
  EXPECT_EQ(at(noVersion, "error.code"), "-32602");
  EXPECT_EQ(at(noVersion, "error.data.field"), R"("protocolVersion")");
  // A valid version string does not help when capabilities is not an object.
  EXPECT_EQ(at(s.ask(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"x",)"
                     R"("capabilities":[]}})"),
               "error.data.field"),
            R"("capabilities")");

  // A future version is answered with the newest served; title appears because that version is
  // past 2025-06-18.
  const std::string init = s.ask(
      R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":"2030-01-01","capabilities":{}}})");
  EXPECT_EQ(at(init, "id"), R"("i")");
  EXPECT_EQ(at(init, "result.protocolVersion"), R"("2025-11-25")");
  EXPECT_EQ(at(init, "result.capabilities"), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(at(init, "result.serverInfo"), R"({"name":"vorl","version":"9.9","title":"Vorl"})");
  EXPECT_EQ(at(init, "result.instructions"), R"("Ask why.")");
  // A second initialize is refused although the first is not yet confirmed.
  EXPECT_EQ(at(s.ask(R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"),
               "error.code"),
            "-32600");
  s.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(s.ask(R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{}})"),
            R"({"jsonrpc":"2.0","id":5,"result":{}})");

  // Closing input makes serve return true, with nothing more written.
  s.closeInput();
  EXPECT_EQ(s.finished(), true);
  EXPECT_EQ(s.recv(100ms), "");
}

// Every fault of framing is answered (or, for a notification, dropped) and the
// next message is served.
TEST(Server, RefusesFaultyMessagesAndGoesOn) {
  ServerOptions opts;
  // 256 bytes keeps the overlong cases below short; the 300 spaces before "{}" already exceed it.
  opts.maxMessage = 256;
  Session s(opts);
  s.initialize();
  struct Case {
    std::string line;
    std::string want;  // the whole answer; "" for none
  };
  const std::vector<Case> cases = {
      {"{not json", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":)"
                    R"("Parse error: invalid character 'n' looking for beginning of object key string"}})"},
      {R"({"jsonrpc":"2.0","id":1})", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":)"
                                      R"("Invalid request: no \"method\""}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"x"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":)"
       R"("Invalid params: unknown cursor: the tool list has one page","data":{"field":"cursor"}}})"},
      {"[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: an empty batch"}})"},
      {R"([{"jsonrpc":"2.0","id":4,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":)"
       R"("Invalid request: batches are not part of protocol 2025-11-25"}})"},
      {std::string(300, ' ') + "{}", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":)"
                                     R"("Invalid request: message longer than 256 bytes"}})"},
      // A line too long to read is answered under its id when one of its
      // ends shows it: written first, or written last.
      {R"({"jsonrpc":"2.0","id":"long","method":"tools/call","params":{"name":"echo","arguments":{"text":")" +
           std::string(300, 'x') + R"("}}})",
       R"({"jsonrpc":"2.0","id":"long","error":{"code":-32600,"message":)"
       R"("Invalid request: message longer than 256 bytes"}})"},
      {R"({"method":"tools/call","params":{"name":"echo","arguments":{"text":")" + std::string(300, 'x') +
           R"("}},"jsonrpc":"2.0","id":17})",
       R"({"jsonrpc":"2.0","id":17,"error":{"code":-32600,"message":)"
       R"("Invalid request: message longer than 256 bytes"}})"},
      // Never answered: blank lines, notifications (known, unknown or
      // faulty), responses.
      {"", ""},
      {" \r", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{"a":1}})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":[7]})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})", ""},
      {R"({"jsonrpc":"2.0","id":5,"result":{}})", ""},
  };
  // Cases run in order on one session, so each expected answer must be the very next line.
  for (const Case& c : cases) {
    s.send(c.line);
    if (!c.want.empty()) {
      EXPECT_EQ(s.recv(), c.want) << c.line;
    }
  }
  // Nothing stray was written: the next answer is the ping's.
  EXPECT_EQ(s.ask(R"({"jsonrpc":"2.0","id":6,"method":"ping"})"), R"({"jsonrpc":"2.0","id":6,"result":{}})");
}

TEST(Server, ListsToolsAsTheVersionHasThem) {
  {
    Session s;
    s.initialize("2025-11-25");
    const std::string list = s.ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    EXPECT_EQ(at(list, "result.tools.0.name"), R"("echo")");
    EXPECT_EQ(at(list, "result.tools.0.title"), R"("Echo")");
    EXPECT_EQ(at(list, "result.tools.0.inputSchema.required"), R"(["text"])");
    EXPECT_EQ(at(list, "result.tools.0.outputSchema.required"), R"(["said"])");
    EXPECT_EQ(at(list, "result.tools.0.annotations.readOnlyHint"), "true");
    EXPECT_EQ(at(list, "result.tools.2.name"), R"("stuck")");
    // An empty result for the path means there is no fourth tool.
    EXPECT_EQ(at(list, "result.tools.3"), "");
  }
  {
    Session s;
    s.initialize("2024-11-05");
    const std::string list = s.ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    EXPECT_EQ(at(list, "result.tools.0.name"), R"("echo")");
    // 2024-11-05 predates titles, output schemas and annotations.
    EXPECT_EQ(at(list, "result.tools.0.title"), "");
    EXPECT_EQ(at(list, "result.tools.0.outputSchema"), "");
    EXPECT_EQ(at(list, "result.tools.0.annotations"), "");
  }
}

TEST(Server, CallsTools) {
  Session s;
  s.initialize("2025-11-25");
  // The result comes both as text and as structuredContent, with isError false.
  EXPECT_EQ(s.ask(call(1, "echo", R"({"text":"ab","times":2})")),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"abab"}],)"
            R"("structuredContent":{"said":"abab"},"isError":false}})");
  // A tool error without a field is a result with isError true, not a JSON-RPC error.
  EXPECT_EQ(s.ask(call(2, "echo", R"({"text":"fail"})")),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"it failed"}],"isError":true}})");
  // An exception in the tool becomes an internal error, -32603.
  EXPECT_EQ(at(s.ask(call(3, "echo", R"({"text":"throw"})")), "error"),
            R"({"code":-32603,"message":"Internal error: boom"})");
  // Terminal codes in a tool's answer reach the client as visible text, in
  // both forms.
  EXPECT_EQ(at(s.ask(call(10, "echo", R"({"text":"\u001b[32m+\u001b[m\u0085"})")), "result"),
            R"({"content":[{"type":"text","text":"\\x1b[32m+\\x1b[m\\u0085"}],)"
            R"("structuredContent":{"said":"\\x1b[32m+\\x1b[m\\u0085"},"isError":false})");

  struct Case {
    std::string line;
    std::string error;  // the error member
  };
  // These are refused before any tool runs and stay protocol errors whatever the version.
  const std::vector<Case> protocolErrors = {
      {call(4, "nope", "{}"),
       R"({"code":-32602,"message":"Invalid params: Unknown tool: \"nope\"","data":{"field":"name"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"arguments":{}}})",
       R"({"code":-32602,"message":"Invalid params: \"name\" must be a string naming a tool","data":{"field":"name"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call"})",
       R"({"code":-32602,"message":"Invalid params: \"name\" must be a string naming a tool","data":{"field":"name"}})"},
      {call(7, "echo", "[1]"),
       R"({"code":-32602,"message":"Invalid params: \"arguments\" must be an object","data":{"field":"arguments"}})"},
  };
  for (const Case& c : protocolErrors) EXPECT_EQ(at(s.ask(c.line), "error"), c.error) << c.line;

  // From 2025-11-25 on, arguments that do not fit are a failed call the
  // model can read.
  EXPECT_EQ(at(s.ask(call(8, "echo", R"({"text":"a","times":9})")), "result"),
            R"({"content":[{"type":"text","text":"invalid arguments for tool \"echo\": )"
            R"(argument \"times\" must be an integer from 1 to 3"}],"isError":true})");
  // A field-naming error from the tool itself takes the same path as a schema error.
  EXPECT_EQ(at(s.ask(call(9, "echo", R"({"text":"bad field"})")), "result.isError"), "true");
}

TEST(Server, OlderVersionsGetArgumentErrorsAsProtocolErrorsAndNoStructuredResult) {
  Session s;
  s.initialize("2025-03-26");
  // Missing required text under 2025-03-26: a -32602 error naming text.
  EXPECT_EQ(at(s.ask(call(1, "echo", "{}")), "error"),
            R"({"code":-32602,"message":"Invalid params: argument \"text\" is required","data":{"field":"text"}})");
  EXPECT_EQ(at(s.ask(call(2, "echo", R"({"text":"bad field"})")), "error.data.field"), R"("times")");
  // No structuredContent before 2025-06-18.
  EXPECT_EQ(s.ask(call(3, "echo", R"({"text":"x"})")),
            R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"x"}],"isError":false}})");
}

TEST(Server, AnswersABatchInOneLineUnder20250326) {
  Session s;
  s.initialize("2025-03-26");
  // Opened first so the wait call in the batch returns at once and the batch can complete.
  s.gate->release();
  // Five items: ping, a notification, a tool call, an unknown method and a bare number; four
  // answers come back in one array.
  const std::string got = s.ask(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
                                R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                                R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wait"}},)"
                                R"({"jsonrpc":"2.0","id":3,"method":"nope"}, 5])");
  // The order inside the array is not fixed, so each answer is looked for with find.
  ASSERT_EQ(got.front(), '[') << got;
  EXPECT_NE(got.find(R"({"jsonrpc":"2.0","id":1,"result":{}})"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("id":2,"result":{"content":[{"type":"text","text":"passed"}],"isError":false})"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find(R"("id":3,"error":{"code":-32601)"), std::string::npos) << got;
  // The bare 5 is an invalid request with a null id.
  EXPECT_NE(got.find(R"("id":null,"error":{"code":-32600)"), std::string::npos) << got;
  // A batch of notifications only is not answered.
  s.send(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])");
  // The reply to this ping being the next line shows the notifications-only batch wrote nothing.
  EXPECT_EQ(s.ask(R"({"jsonrpc":"2.0","id":4,"method":"ping"})"), R"({"jsonrpc":"2.0","id":4,"result":{}})");
}

TEST(Server, RunsCallsInParallelAndRefusesABurst) {
  ServerOptions opts;
  opts.workers = 2;
  opts.queue = 2;
  Session s(opts);
  s.initialize();
  // Two calls run at once, two wait; the fifth is refused at once.
  for (int id = 1; id <= 4; ++id) s.send(call(id, "wait", "{}"));
  // Two calls are at the gate on the two workers and two wait in the queue.
  ASSERT_TRUE(s.gate->waitFor(2, &Gate::arrived));
  // A request whose id is in use is refused.
  EXPECT_EQ(at(s.ask(call(4, "echo", R"({"text":"x"})")), "error.code"), "-32600");
  // Four in flight reach the bound of workers plus queue, 2 + 2, so id 5 is refused at once with
  // the busy code.
  const std::string busy = s.ask(call(5, "wait", "{}"));
  EXPECT_EQ(at(busy, "error.code"), "-32000") << busy;
  EXPECT_EQ(at(busy, "id"), "5");
  // Other requests are still served meanwhile.
  EXPECT_EQ(s.ask(R"({"jsonrpc":"2.0","id":6,"method":"ping"})"), R"({"jsonrpc":"2.0","id":6,"result":{}})");
  s.gate->release();
  std::vector<std::string> ids;
  // Answers come in finishing order, so the ids are sorted before comparing.
  for (int i = 0; i < 4; ++i) ids.push_back(at(s.recv(), "id"));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(Server, CancelledCallStopsAndIsNotAnswered) {
  Session s;
  s.initialize();
  s.send(call(1, "wait", "{}"));
  ASSERT_TRUE(s.gate->waitFor(1, &Gate::arrived));
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"user"}})");
  // Waiting for sawCancel shows the tool itself saw the flag before the next request goes out.
  ASSERT_TRUE(s.gate->waitFor(1, &Gate::sawCancel));
  // No answer for the cancelled call: the next line is the ping's; and its id
  // may be used again.
  EXPECT_EQ(s.ask(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  // Id 1 is free again because the cancellation removed it from the in-flight map.
  EXPECT_EQ(at(s.ask(call(1, "echo", R"({"text":"again"})")), "result.structuredContent"), R"({"said":"again"})");
  // A string id names its request too.
  s.send(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"wait"}})");
  ASSERT_TRUE(s.gate->waitFor(2, &Gate::arrived));
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w"}})");
  ASSERT_TRUE(s.gate->waitFor(2, &Gate::sawCancel));
  EXPECT_EQ(s.ask(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"), R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

TEST(Server, ACallPastItsDeadlineIsAnsweredAndCancelled) {
  ServerOptions opts;
  opts.deadline = 200ms;
  opts.shutdownGrace = 50ms;
  Session s(opts);
  s.initialize();
  const auto start = std::chrono::steady_clock::now();
  // The watchdog answers at 200 ms, and %g prints the limit as 0.2.
  EXPECT_EQ(s.ask(call(1, "wait", "{}")), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)"
                                          R"("the call took longer than 0.2 s and was stopped"}],"isError":true}})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  // The tool is told to stop as well as being answered.
  ASSERT_TRUE(s.gate->waitFor(1, &Gate::sawCancel));
  // A tool that ignores its cancellation is answered at the deadline all the
  // same; its late result is dropped.
  EXPECT_EQ(at(s.ask(call(2, "stuck", "{}")), "result.isError"), "true");
  EXPECT_EQ(s.ask(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  // stuck finishes about 400 ms after it started; its result is dropped, so nothing arrives in
  // this window.
  EXPECT_EQ(s.recv(400ms), "");
}

// However the client leaves (closing the server's input, closing its
// output, or by a signal), the calls in progress are cancelled, none is
// answered, and the server returns at once.
TEST(Server, AClientThatGoesAwayCancelsItsCalls) {
  struct Case {
    std::string name;
    void (*leave)(Session&);
    std::string logged;
  };
  // Closing the output leaves the server's write end with no reader, which poll reports on that
  // descriptor.
  const std::vector<Case> cases = {
      {"end of input", [](Session& s) { s.closeInput(); }, ""},
      {"output closed", [](Session& s) { s.closeOutput(); }, "standard output was closed"},
      {"signal", [](Session& s) { s.stop(); }, "stopped; cancelling the calls in progress"},
  };
  for (const Case& c : cases) {
    Session s;
    s.initialize();
    s.send(call(1, "wait", "{}"));
    s.send(call(2, "wait", "{}"));
    ASSERT_TRUE(s.gate->waitFor(2, &Gate::arrived)) << c.name;
    const auto start = std::chrono::steady_clock::now();
    c.leave(s);
    ASSERT_TRUE(s.gate->waitFor(2, &Gate::sawCancel)) << c.name;
    EXPECT_EQ(s.finished(), true) << c.name;
    // Well under 500 ms shows serve waited neither for the 5 s default grace nor for the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << c.name;
    // With its output closed the test cannot read from the server, so only the other cases check
    // for silence.
    if (c.name != "output closed") {
      EXPECT_EQ(s.recv(100ms), "") << c.name;
    }
    EXPECT_NE(s.log().find(c.logged), std::string::npos) << c.name << ": " << s.log();
  }
}

TEST(Server, AToolStuckPastTheGraceIsLeftBehind) {
  ServerOptions opts;
  opts.shutdownGrace = 50ms;
  Session s(opts);
  s.initialize();
  s.send(call(1, "stuck", "{}"));
  // Gives a worker time to take the call before the client leaves.
  std::this_thread::sleep_for(50ms);
  s.closeOutput();
  s.closeInput();
  // The 50 ms grace ends while stuck still sleeps, so serve returns false and leaves the worker
  // behind.
  EXPECT_EQ(s.finished(), false);
  EXPECT_NE(s.log().find("did not stop"), std::string::npos) << s.log();
  std::this_thread::sleep_for(450ms);  // let the worker finish before the test's objects go
}

}  // namespace
}  // namespace vorl::mcp
