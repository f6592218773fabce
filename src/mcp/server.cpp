/*
 * Runs the Model Context Protocol as JSON-RPC over two file descriptors, one message per line.
 * serve() reads lines on its own thread and passes each to handleLine. Lifecycle, listing and
 * faulty messages are answered at once; valid tools/call requests become Call records on a bounded
 * queue. Worker threads run queued calls, and a watchdog thread stops calls past their deadline.
 * All three share State, whose mu guards the queue, the in-flight map, the running count and each
 * Call's answered flag. Every answer leaves through respond and writeLine, never while mu is held.
 */
#include "mcp/server.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>

#include "json/writer.hpp"
#include "mcp/message.hpp"
#include "mcp/render.hpp"

namespace vorl::mcp {

using Clock = std::chrono::steady_clock;

// Linear search over the served versions; an unknown or empty request gets the front entry, e.g.
// "2030-01-01" yields "2025-11-25".
std::string_view negotiateVersion(std::string_view asked) {
  for (std::string_view v : kProtocolVersions) {
    if (v == asked) return v;
  }
  return kProtocolVersions.front();
}

namespace {

// Versions are dates, so they compare as text.
bool atLeast(std::string_view version, std::string_view since) { return version >= since; }

// Structured results, output schemas and titles came with 2025-06-18; tool
// annotations with 2025-03-26; from 2025-11-25 on, arguments that do not fit
// a tool are a failed call that the model reads, not a protocol error.
constexpr std::string_view kStructuredSince = "2025-06-18";
constexpr std::string_view kAnnotationsSince = "2025-03-26";
constexpr std::string_view kArgumentErrorsAsResults = "2025-11-25";
// The one version whose messages may come in batches.
constexpr std::string_view kBatchVersion = "2025-03-26";

// Writes the text as a quoted, escaped JSON string, so an unknown tool reads as "nope" with its
// quotes in the error message.
std::string inQuotes(std::string_view s) {
  std::string out;
  json::appendQuoted(out, s);
  return out;
}

// Error data naming the offending member, e.g. {"field":"cursor"}, so the client can tell which
// argument was refused.
std::string fieldData(std::string_view field) {
  json::Builder b;
  b.beginObject().key("field").string(field).endObject();
  return b.take();
}

// Every invalid-params fault carries the request id and the field, and its message is prefixed, so
// "unknown cursor" is sent as "Invalid params: unknown cursor".
ProtocolError invalidParams(std::string_view id, std::string_view field, std::string_view what) {
  return fault(kInvalidParams, "Invalid params: " + std::string(what), std::string(id), fieldData(field));
}

// A tools/call result: one text block, the structured result where the
// version has it, and whether the call failed. Control characters in either
// (terminal codes a note holds) are written as visible text.
std::string callResult(std::string_view version, std::string_view text, const std::string* structured) {
  json::Builder b;
  b.beginObject().key("content").beginArray().beginObject();
  b.key("type").string("text").key("text").string(visibleControls(text)).endObject().endArray();
  // structuredContent is written only when a structured result exists and the version is
  // 2025-06-18 or later; older clients get the text alone.
  if (structured && atLeast(version, kStructuredSince)) {
    b.key("structuredContent").raw(visibleControlsInJson(*structured));
  }
  // A null structured pointer is what marks failure: tool errors, argument errors under 2025-11-25
  // and deadline answers all pass nullptr and so read isError true.
  b.key("isError").boolean(structured == nullptr).endObject();
  return b.take();
}

// The answer to arguments that do not fit a tool, as the version wants it.
std::string argumentErrorResponse(std::string_view version, std::string_view id, std::string_view tool,
                                  std::string_view field, std::string_view message) {
  // Under 2025-11-25 or later the fault becomes a JSON-RPC result with isError true and the tool
  // named in its text; earlier versions get a -32602 error whose data names the field.
  if (atLeast(version, kArgumentErrorsAsResults)) {
    return resultResponse(
        id, callResult(version, "invalid arguments for tool " + inQuotes(tool) + ": " + std::string(message), nullptr));
  }
  return errorResponse(invalidParams(id, field, message));
}

// The answers to the messages of one batch, written together once each of
// them is settled (answered, or known to need no answer).
struct Batch {
  std::mutex mu;
  // Messages of the batch not yet settled, plus one for the dispatcher itself, so the batch cannot
  // complete while items are still being handed out.
  std::size_t pending = 0;
  // Filled in settlement order, which for deferred tool calls is the order they finish, not their
  // order in the batch.
  std::vector<std::string> answers;

  // Counts one message settled; the whole batch's line once the last is.
  std::optional<std::string> settle(std::optional<std::string> answer) {
    // Settlements arrive from the reading thread, workers, the watchdog and cancellations at once,
    // hence the lock.
    std::lock_guard lock(mu);
    if (answer) answers.push_back(std::move(*answer));
    // Only the settlement that brings pending to zero builds the line; a batch whose messages all
    // needed no answer (notifications, cancelled calls) writes nothing.
    if (--pending != 0 || answers.empty()) return std::nullopt;
    std::string line = "[";
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (i) line += ',';
      line += answers[i];
    }
    line += ']';
    return line;
  }
};

// One accepted tool call, shared by the queue, the in-flight map and whichever thread runs, times
// out or cancels it.
struct Call {
  std::string id;
  // Points into State::tools, which the shown code only reads after construction, so the pointer
  // stays valid while State lives.
  const Tool* tool = nullptr;
  Args args;
  // The version negotiated when the call was accepted, copied so workers and the watchdog shape
  // the result without reading State::version, which belongs to the reading thread.
  std::string version;
  std::shared_ptr<Batch> batch;
  // Set when the call is accepted, so time spent waiting in the queue counts against it.
  Clock::time_point deadline;
  // Read by the tool through CallContext and set by other threads without the tool's knowledge,
  // hence atomic.
  std::atomic<bool> cancelled{false};
  bool answered = false;  // under State::mu: whoever sets it gives the answer
};

// New until a successful initialize, Initialized until notifications/initialized arrives, then
// Ready; request handling only tells New apart from the rest.
enum class Phase : std::uint8_t { New, Initialized, Ready };

}  // namespace

// Held through shared_ptr by serve and by every worker and watchdog thread, so a detached worker
// keeps it alive after serve returns.
struct Server::State {
  State(std::vector<Tool> t, ServerOptions o, std::ostream& l) : tools(std::move(t)), opts(std::move(o)), log(l) {}

  std::vector<Tool> tools;
  ServerOptions opts;
  std::ostream& log;
  // Serialises notes from all threads so log lines do not interleave.
  std::mutex logMu;

  int outFd = -1;
  std::mutex writeMu;
  // Set once a write fails or the client closes the output; writeLine reads it under writeMu,
  // serve's loop and sink without it.
  std::atomic<bool> outputGone{false};

  std::mutex mu;
  std::condition_variable workCv;   // a call was queued, or the server stops
  std::condition_variable watchCv;  // the deadlines changed, or the server stops
  std::condition_variable idleCv;   // a call was answered or a worker went idle
  std::deque<std::shared_ptr<Call>> queue;
  std::map<std::string, std::shared_ptr<Call>> inFlight;  // by id, until answered
  // Calls a worker has taken and not yet finished; it counts towards the busy bound and serve
  // waits for it to reach zero at shutdown.
  std::size_t running = 0;
  // Tells workers to return once the queue is empty; watchStop ends the watchdog and is set only
  // after the workers' wait.
  bool stopping = false;
  bool watchStop = false;

  // Read and written by the reading thread only.
  Phase phase = Phase::New;
  std::string version;

  void note(std::string_view text) {
    std::lock_guard lock(logMu);
    log << "vorl mcp: " << text << '\n' << std::flush;
  }

  void writeLine(std::string line);
  void respond(const std::shared_ptr<Batch>& batch, std::optional<std::string> answer);
  void cancelAll();
  void work();
  void watch();

  struct Handled {
    bool deferred = false;  // a queued call, answered later
    std::optional<std::string> answer;
  };
  void handleLine(std::string_view line);
  Handled handleMessage(std::string_view text, const std::shared_ptr<Batch>& batch);
  Handled handleRequest(const Message& m, const std::shared_ptr<Batch>& batch);
  void handleNotification(const Message& m);
  std::string initialize(const Message& m);
  std::string toolList() const;
  Handled callTool(const Message& m, const std::shared_ptr<Batch>& batch);
};

// Writes one whole line under writeMu so answers from different threads never interleave; a short
// write goes on with the rest of the line.
void Server::State::writeLine(std::string line) {
  line.push_back('\n');
  bool failed = false;
  {
    std::lock_guard lock(writeMu);
    // After the first failure every later line is dropped without a write.
    if (outputGone) return;
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(outFd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes is treated as a failure as well, so the loop cannot spin without
      // progress.
      if (n <= 0) {
        note(std::string("cannot write to standard output: ") + std::strerror(errno));
        outputGone = true;
        failed = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // cancelAll runs after writeMu is released because it settles batches, which may call writeLine
  // and lock writeMu again on this thread.
  if (failed) cancelAll();
}

// The one way out for every answer: inside a batch the answer is held until the batch completes,
// and nullopt only settles a slot. Callers must not hold mu, since a failed write leads to
// cancelAll, which takes it.
void Server::State::respond(const std::shared_ptr<Batch>& batch, std::optional<std::string> answer) {
  if (batch) answer = batch->settle(std::move(answer));
  if (answer) writeLine(std::move(*answer));
}

// Marks every in-flight call answered and cancelled, so no worker or watchdog answers it later,
// and empties the queue so workers take nothing more.
void Server::State::cancelAll() {
  std::vector<std::shared_ptr<Call>> dropped;
  {
    std::lock_guard lock(mu);
    for (auto& [id, call] : inFlight) {
      call->answered = true;
      call->cancelled = true;
      dropped.push_back(call);
    }
    inFlight.clear();
    queue.clear();
  }
  // Wakes serve's wait for running to reach zero.
  idleCv.notify_all();
  // Each dropped call still settles its batch slot, outside mu; a batch with other answers is then
  // written without the dropped ones.
  for (const auto& call : dropped) respond(call->batch, std::nullopt);
}

void Server::State::work() {
  std::unique_lock lock(mu);
  for (;;) {
    // Wakes for a queued call or for stopping; with stopping set it still takes whatever is
    // queued, and returns only on an empty queue.
    workCv.wait(lock, [&] { return stopping || !queue.empty(); });
    if (queue.empty()) return;
    std::shared_ptr<Call> call = std::move(queue.front());
    queue.pop_front();
    if (call->answered) continue;  // cancelled or timed out while it waited
    // Counted before mu is released so the busy bound in callTool and serve's shutdown wait both
    // see the call.
    ++running;
    lock.unlock();

    std::string answer;
    try {
      const CallContext ctx{call->cancelled, call->deadline};
      auto out = call->tool->call(call->args, ctx);
      // Three outcomes: a success with its structured result, a failure naming a field (answered
      // as the version wants argument errors), and any other failure, answered as a failed call
      // the model reads.
      if (out) {
        answer = resultResponse(call->id, callResult(call->version, out->text, &out->structured));
      } else if (!out.error().field.empty()) {
        answer =
            argumentErrorResponse(call->version, call->id, call->tool->name, out.error().field, out.error().message);
      } else {
        answer = resultResponse(call->id, callResult(call->version, out.error().message, nullptr));
      }
    } catch (const std::exception& e) {
      answer = errorResponse(fault(kInternalError, std::string("Internal error: ") + e.what(), call->id));
    }

    lock.lock();
    --running;
    // The worker answers only if nobody did first: the watchdog may have answered at the deadline,
    // or cancellation or shutdown dropped the call, and then this result is discarded.
    const bool mine = !call->answered;
    if (mine) {
      call->answered = true;
      inFlight.erase(call->id);
    }
    lock.unlock();
    // Notified after unlocking so serve, waiting for running to reach zero, can take mu at once.
    idleCv.notify_all();
    // Answered outside mu (see respond); mu is taken again before the next wait.
    if (mine) respond(call->batch, std::move(answer));
    lock.lock();
  }
}

// Sleeps until the earliest deadline among in-flight calls, or with no timeout when there are
// none; callTool and shutdown notify watchCv, and every wake, spurious or not, rescans the map.
void Server::State::watch() {
  std::unique_lock lock(mu);
  while (!watchStop) {
    std::optional<Clock::time_point> next;
    for (const auto& [id, call] : inFlight) {
      if (!next || call->deadline < *next) next = call->deadline;
    }
    if (next) {
      watchCv.wait_until(lock, *next);
    } else {
      watchCv.wait(lock);
    }
    std::vector<std::shared_ptr<Call>> late;
    const auto now = Clock::now();
    // Expired calls leave inFlight and are marked answered and cancelled under mu, so the worker
    // running one discards its result and a still-queued one is skipped.
    for (auto it = inFlight.begin(); it != inFlight.end();) {
      if (it->second->deadline <= now) {
        it->second->answered = true;
        it->second->cancelled = true;
        late.push_back(std::move(it->second));
        it = inFlight.erase(it);
      } else {
        ++it;
      }
    }
    if (late.empty()) continue;
    // Unlocked before answering because respond may write, and a failed write takes mu in
    // cancelAll.
    lock.unlock();
    idleCv.notify_all();
    // Printed with %g, so a deadline of 200 ms reads "0.2" and the default 120000 ms reads "120".
    const auto secs = std::chrono::duration_cast<std::chrono::duration<double>>(opts.deadline).count();
    for (const auto& call : late) {
      note("tool call " + call->id + " (" + call->tool->name + ") passed its deadline and was stopped");
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", secs);
      respond(
          call->batch,
          resultResponse(
              call->id, callResult(call->version,
                                   "the call took longer than " + std::string(limit) + " s and was stopped", nullptr)));
    }
    lock.lock();
  }
}

void Server::State::handleLine(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // a blank line is no message
  const std::size_t first = line.find_first_not_of(" \t\r");
  // A line not starting with '[' goes straight to handleMessage, whose parser reports its own
  // faults.
  if (line[first] != '[') {
    Handled h = handleMessage(line, nullptr);
    if (!h.deferred) respond(nullptr, std::move(h.answer));
    return;
  }
  // A batch is parsed whole first, so a malformed batch is one parse error with a null id rather
  // than an answer per item.
  auto parsed = json::parse(line);
  if (!parsed) {
    respond(nullptr, errorResponse(fault(kParseError, "Parse error: " + parsed.error().message())));
    return;
  }
  const std::vector<json::Value> items =
      parsed->kind == json::Kind::Array ? json::elements(*parsed) : std::vector<json::Value>{};
  // Batches are accepted only under exactly 2025-03-26; before initialize the version is empty and
  // the message names "negotiation" instead.
  if (version != kBatchVersion || items.empty()) {
    respond(nullptr,
            errorResponse(fault(kInvalidRequest, items.empty()
                                                     ? "Invalid request: an empty batch"
                                                     : "Invalid request: batches are not part of protocol " +
                                                           (version.empty() ? std::string("negotiation") : version))));
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->pending = items.size() + 1;  // settled once more below, after every item is dispatched
  for (const json::Value& item : items) {
    // Each element is passed on as its raw JSON text; a deferred tool call settles its slot later,
    // from a worker, the watchdog or a cancellation.
    Handled h = handleMessage(item.raw, batch);
    if (!h.deferred) respond(batch, std::move(h.answer));
  }
  // The dispatcher's own settlement: if every item was answered at once, this is the one that
  // writes, e.g. a five-item batch starts at six pending.
  respond(batch, std::nullopt);
}

Server::State::Handled Server::State::handleMessage(std::string_view text, const std::shared_ptr<Batch>& batch) {
  auto msg = parseMessage(text);
  // A message that does not parse as JSON-RPC is answered with that error and never deferred.
  if (!msg) return {false, errorResponse(msg.error())};
  switch (msg->kind) {
    case MessageKind::Request: return handleRequest(*msg, batch);
    case MessageKind::Notification: handleNotification(*msg); return {};
    // Notifications are never answered and responses are only logged, so both return an empty
    // Handled.
    case MessageKind::Response:
      note("ignored a response to request " + msg->id + ": this server sends none");
      return {};
  }
  return {};
}

Server::State::Handled Server::State::handleRequest(const Message& m, const std::shared_ptr<Batch>& batch) {
  // initialize and ping are served in every phase, and an unknown method is refused before the
  // phase check, so it gets method-not-found even before initialize.
  if (m.method == "initialize") {
    // Only New allows initialize; nothing sets phase back, so a second one is always refused.
    if (phase != Phase::New) {
      return {false, errorResponse(fault(kInvalidRequest, "Invalid request: already initialized", m.id))};
    }
    return {false, initialize(m)};
  }
  if (m.method == "ping") return {false, resultResponse(m.id, "{}")};
  if (m.method != "tools/list" && m.method != "tools/call") {
    return {false, errorResponse(fault(kMethodNotFound, "Method not found: " + m.method, m.id))};
  }
  if (phase == Phase::New) {
    return {false,
            errorResponse(fault(kInvalidRequest,
                                "Invalid request: not initialized (the first request must be initialize)", m.id))};
  }
  if (m.method == "tools/list") {
    // Any cursor is refused, since every tool fits on one page; other params members are ignored.
    if (m.params) {
      for (const json::Member& p : json::members(*m.params)) {
        if (p.key == "cursor") {
          return {false, errorResponse(invalidParams(m.id, "cursor", "unknown cursor: the tool list has one page"))};
        }
      }
    }
    return {false, resultResponse(m.id, toolList())};
  }
  return callTool(m, batch);
}

void Server::State::handleNotification(const Message& m) {
  if (m.method == "notifications/initialized") {
    // Only Initialized moves to Ready; the notification before initialize leaves the phase New.
    if (phase == Phase::Initialized) phase = Phase::Ready;
    return;
  }
  // Other notifications, and a cancellation without params, are dropped without a word.
  if (m.method != "notifications/cancelled" || !m.params) return;
  std::optional<std::string> id;
  for (const json::Member& p : json::members(*m.params)) {
    // The id is looked up as the text idText gives, the same key callTool stored, so both the
    // number 1 and the string "w" find their call.
    if (p.key == "requestId") id = idText(p.value);
  }
  if (!id) return;
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(mu);
    const auto it = inFlight.find(*id);
    if (it == inFlight.end()) return;  // finished already, or never known: nothing to do
    call = std::move(it->second);
    inFlight.erase(it);
    call->answered = true;  // a cancelled request is not answered
    call->cancelled = true;
  }
  idleCv.notify_all();
  // The cancelled call's batch slot is settled with no answer, so the rest of its batch can still
  // be written.
  respond(call->batch, std::nullopt);
}

std::string Server::State::initialize(const Message& m) {
  std::optional<json::Value> asked;
  if (m.params) {
    for (const json::Member& p : json::members(*m.params)) {
      if (p.key == "protocolVersion") asked = p.value;
      // The first capabilities or clientInfo member that is not an object is refused, even when
      // the version given is a valid string.
      if ((p.key == "capabilities" || p.key == "clientInfo") && p.value.kind != json::Kind::Object) {
        return errorResponse(invalidParams(m.id, p.key, inQuotes(p.key) + " must be an object"));
      }
    }
  }
  // A missing or non-string protocolVersion is refused; any string is accepted and negotiated.
  if (!asked || asked->kind != json::Kind::String) {
    return errorResponse(invalidParams(m.id, "protocolVersion", "\"protocolVersion\" must be a string"));
  }
  // version and phase change only here, after every check passed, so a refused initialize leaves
  // the server uninitialized.
  version = negotiateVersion(json::decodeString(*asked));
  phase = Phase::Initialized;

  json::Builder b;
  b.beginObject().key("protocolVersion").string(version);
  b.key("capabilities").beginObject().key("tools").beginObject().key("listChanged").boolean(false);
  b.endObject().endObject();
  b.key("serverInfo").beginObject().key("name").string(opts.name).key("version").string(opts.version);
  // serverInfo.title only from 2025-06-18 on; a 2024-11-05 client sees name and version alone.
  if (!opts.title.empty() && atLeast(version, kStructuredSince)) b.key("title").string(opts.title);
  b.endObject();
  if (!opts.instructions.empty()) b.key("instructions").string(opts.instructions);
  b.endObject();
  return resultResponse(m.id, b.text());
}

std::string Server::State::toolList() const {
  // modern covers titles and output schemas; annotations start one version earlier, so a
  // 2025-03-26 client gets annotations with no title inside them.
  const bool modern = atLeast(version, kStructuredSince);
  json::Builder b;
  b.beginObject().key("tools").beginArray();
  for (const Tool& t : tools) {
    b.beginObject().key("name").string(t.name);
    if (modern && !t.title.empty()) b.key("title").string(t.title);
    b.key("description").string(t.description).key("inputSchema").raw(inputSchema(t.params));
    if (modern && !t.outputSchema.empty()) b.key("outputSchema").raw(t.outputSchema);
    if (atLeast(version, kAnnotationsSince)) {
      b.key("annotations").beginObject();
      if (modern && !t.title.empty()) b.key("title").string(t.title);
      // Every tool is declared read-only and closed-world, the same for each.
      b.key("readOnlyHint").boolean(true).key("openWorldHint").boolean(false).endObject();
    }
    b.endObject();
  }
  b.endArray().endObject();
  return b.take();
}

Server::State::Handled Server::State::callTool(const Message& m, const std::shared_ptr<Batch>& batch) {
  // When a member repeats, its last occurrence wins.
  std::optional<json::Value> name, arguments;
  if (m.params) {
    for (const json::Member& p : json::members(*m.params)) {
      if (p.key == "name") name = p.value;
      if (p.key == "arguments") arguments = p.value;
    }
  }
  if (!name || name->kind != json::Kind::String) {
    return {false, errorResponse(invalidParams(m.id, "name", "\"name\" must be a string naming a tool"))};
  }
  // An absent or null arguments member is passed on to readArguments as it is.
  if (arguments && !arguments->isNull() && arguments->kind != json::Kind::Object) {
    return {false, errorResponse(invalidParams(m.id, "arguments", "\"arguments\" must be an object"))};
  }
  const std::string toolName = json::decodeString(*name);
  const auto tool = std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.name == toolName; });
  if (tool == tools.end()) {
    return {false, errorResponse(invalidParams(m.id, "name", "Unknown tool: " + inQuotes(toolName)))};
  }
  // readArguments checks the arguments against the tool's params; a failure names the field and is
  // answered as the version wants.
  auto args = readArguments(tool->params, arguments);
  if (!args) {
    return {false, argumentErrorResponse(version, m.id, tool->name, args.error().field, args.error().message)};
  }

  auto call = std::make_shared<Call>();
  call->id = m.id;
  call->tool = &*tool;
  call->args = std::move(*args);
  call->version = version;
  call->batch = batch;
  call->deadline = Clock::now() + opts.deadline;
  {
    std::lock_guard lock(mu);
    // Checked under mu with the capacity, so an id stays unique among in-flight calls until it is
    // answered, cancelled or timed out, and is then free for reuse.
    if (inFlight.contains(m.id)) {
      return {false, errorResponse(fault(kInvalidRequest,
                                         "Invalid request: id " + m.id + " is in use by a request in progress", m.id))};
    }
    // The bound counts the calls running and those waiting, so that it does
    // not depend on how soon an idle worker takes a call off the queue.
    if (running + queue.size() >= std::max<std::size_t>(opts.workers, 1) + opts.queue) {
      // With workers 2 and queue 2 the bound is 4: two running plus two waiting refuses a fifth
      // call. A workers value of 0 still counts as one, matching serve.
      return {false, errorResponse(fault(kServerBusy,
                                         "Server busy: " + std::to_string(running + queue.size()) +
                                             " tool calls in progress; try again when one has finished",
                                         m.id))};
    }
    // Registered in both before the lock drops, so a cancellation or deadline finds the call even
    // before a worker takes it.
    inFlight.emplace(m.id, call);
    queue.push_back(std::move(call));
  }
  // The watchdog is woken so it recomputes its next wake with the new deadline.
  workCv.notify_one();
  watchCv.notify_one();
  return {true, std::nullopt};
}

Server::Server(std::vector<Tool> tools, ServerOptions opts, std::ostream& log)
    : state_(std::make_shared<State>(std::move(tools), std::move(opts), log)) {}

Server::~Server() = default;

bool Server::serve(int inFd, int outFd, int stopFd) {
  State& s = *state_;
  s.outFd = outFd;
  std::vector<std::thread> workers;
  // At least one worker even when opts.workers is 0, the same floor callTool's bound uses.
  for (std::size_t i = 0; i < std::max<std::size_t>(s.opts.workers, 1); ++i) {
    // Each thread holds its own shared_ptr to State.
    workers.emplace_back([st = state_] { st->work(); });
  }
  std::thread watchdog([st = state_] { st->watch(); });

  // Splits the byte stream into lines of at most maxMessage bytes; an overlong line reaches the
  // sink marked tooLong, with a head and tail from which its id is sought.
  LineSplitter splitter(s.opts.maxMessage);
  const LineSplitter::Sink sink = [&](const LineSplitter::Piece& p) {
    // Once the output is gone, lines still read are dropped unanswered.
    if (s.outputGone) return;
    if (p.tooLong) {
      s.note("refused a message longer than " + std::to_string(s.opts.maxMessage) + " bytes");
      s.respond(nullptr, errorResponse(fault(
                             kInvalidRequest,
                             "Invalid request: message longer than " + std::to_string(s.opts.maxMessage) + " bytes",
                             idOfLongLine(p.head, p.tail).value_or("null"))));
      return;
    }
    s.handleLine(p.line);
  };
  std::string buf(std::size_t{1} << 16, '\0');
  bool stopped = false;
  while (!s.outputGone) {
    // The output is watched too: a client that closes it is gone, even
    // while its end of the input stays open.
    pollfd fds[3] = {{inFd, POLLIN, 0}, {outFd, 0, 0}, {stopFd, POLLIN, 0}};
    // Waits without a timeout; with stopFd -1 only the first two entries are polled.
    const int ready = ::poll(fds, stopFd >= 0 ? 3 : 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      s.note(std::string("cannot wait for standard input: ") + std::strerror(errno));
      break;
    }
    // The stop descriptor is looked at before the input, so a stop wins over input pending in the
    // same wake.
    if (stopFd >= 0 && fds[2].revents != 0) {
      stopped = true;
      break;
    }
    if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      s.outputGone = true;
      break;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(inFd, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) s.note(std::string("cannot read standard input: ") + std::strerror(errno));
    // End of input (zero) or a read error ends the loop.
    if (n <= 0) break;
    splitter.push(std::string_view(buf.data(), static_cast<std::size_t>(n)), sink);
  }
  // A last line without a newline is still handled at end of input, but not after a stop.
  if (!stopped) splitter.finish(sink);

  // The client is done: it closed the input (the official clients do, and
  // end the server soon after), the output, or the server was told to stop.
  // Nothing will read an answer any more, so the calls in progress are
  // cancelled, which ends their git children, and the server exits as soon
  // as the workers are back.
  if (s.outputGone) {
    s.note("standard output was closed; cancelling the calls in progress");
  } else if (stopped) {
    s.note("stopped; cancelling the calls in progress");
  }
  {
    std::lock_guard lock(s.mu);
    // Set under mu so a worker between its check and its wait cannot miss it.
    s.stopping = true;
  }
  s.workCv.notify_all();
  // Runs after stopping is set: calls in progress are marked answered, so their late results are
  // dropped, and queued calls are cleared.
  s.cancelAll();
  std::unique_lock lock(s.mu);
  // Waits at most shutdownGrace; idleCv is notified each time a worker finishes a call.
  const bool settled = s.idleCv.wait_for(lock, s.opts.shutdownGrace, [&] { return s.running == 0; });
  s.watchStop = true;
  lock.unlock();
  s.watchCv.notify_all();
  // The watchdog runs no tool code, so it is always joined.
  watchdog.join();
  for (std::thread& w : workers) {
    if (settled) {
      w.join();
    } else {
      w.detach();  // still in a tool that ignores its cancellation; it keeps the state alive
    }
  }
  if (!settled) s.note("a tool call did not stop after its cancellation; leaving it behind");
  return settled;
}

}  // namespace vorl::mcp
