/*
 * Turns the raw input stream into JSON-RPC messages and writes the lines sent back for them.
 * LineSplitter::push buffers bytes until a line feed and hands each finished line to a sink. Once
 * a line passes its bound, push switches to dropping it and keeps only its first and last
 * kEdgeBytes; finish flushes what is left when the stream ends. For such a refused line,
 * idOfLongLine finds the id in those two ends so the refusal can still be answered under it.
 * parseMessage sorts a whole line into a request, notification or response, and resultResponse and
 * errorResponse write the replies.
 */
#include "mcp/message.hpp"

#include <cstring>

#include "json/writer.hpp"

namespace vorl::mcp {

// Each turn takes one piece: the bytes up to the next line feed, or to the end of the chunk. The
// feed itself is dropped. Between calls, partial_ holds a line begun in an earlier chunk and
// discarding_ marks a line already refused.
void LineSplitter::push(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) : bytes.size();
    const std::string_view piece = bytes.substr(0, n);
    bytes.remove_prefix(nl ? n + 1 : n);
    if (discarding_) {
      keepTail(piece);
    } else {
      // The bound counts all the line's bytes so far, so a line cut into chunks is refused as soon
      // as their sum passes maxLine. With maxLine 8, chunks "1234", "5678" and "9abc" are refused
      // on the third.
      if (partial_.size() + piece.size() > maxLine_) {
        discarding_ = true;
        // head_ takes the first kEdgeBytes of the buffered bytes plus this piece. The rest of
        // those bytes, then the rest of the piece, pass through keepTail in stream order, so the
        // tail comes out right however the line was cut.
        partial_ += piece.substr(0, kEdgeBytes);
        head_ = partial_.substr(0, kEdgeBytes);
        tail_.clear();
        keepTail(partial_.size() > kEdgeBytes ? std::string_view(partial_).substr(kEdgeBytes) : std::string_view());
        keepTail(piece.substr(std::min(piece.size(), kEdgeBytes)));
        partial_.clear();
        // Releasing the buffer keeps a huge line from holding memory while it is dropped.
        partial_.shrink_to_fit();
      } else if (nl && partial_.empty()) {
        sink(Piece{false, piece, {}, {}});  // the common case: a whole line in one read, not copied
        // Skips the hand-over below, which this branch has already done.
        continue;
      } else {
        partial_ += piece;
      }
    }
    // No line feed means the whole chunk was used and the line goes on in the next call.
    if (!nl) return;
    if (discarding_) {
      discarding_ = false;
      // A refused line is reported once, at its line feed; head_ and tail_ stay until the next
      // refusal overwrites them.
      sink(Piece{true, {}, head_, tail_});
    } else {
      // partial_ is cleared only after the sink returns, since the view handed over points into
      // it.
      sink(Piece{false, partial_, {}, {}});
      partial_.clear();
    }
  }
}

// tail_ keeps only the last kEdgeBytes of all bytes passed in. A chunk at least that long replaces
// it; a shorter one is appended and the front trimmed. With 4000 bytes kept and 200 added, the
// first 104 of the 4200 are erased.
void LineSplitter::keepTail(std::string_view bytes) {
  if (bytes.size() >= kEdgeBytes) {
    tail_.assign(bytes.substr(bytes.size() - kEdgeBytes));
    return;
  }
  tail_ += bytes;
  if (tail_.size() > kEdgeBytes) tail_.erase(0, tail_.size() - kEdgeBytes);
}

// A refused line with no final line feed is still reported. An empty partial_ means the stream
// ended on a line feed, and nothing is sent.
void LineSplitter::finish(const Sink& sink) {
  if (discarding_) {
    discarding_ = false;
    sink(Piece{true, {}, head_, tail_});
  } else if (!partial_.empty()) {
    sink(Piece{false, partial_, {}, {}});
    partial_.clear();
  }
}

namespace {

// The end of the JSON string that starts at s[0] (a quote): the place after
// its closing quote, or npos when it does not end within s.
std::size_t stringEnd(std::string_view s, std::size_t at) {
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // The byte after a backslash is skipped, so an escaped quote never ends the string.
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Line feed is not skipped because the lines handed here never contain one.
std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
  return i;
}

// An id written at s[i]: a string or a number, read as JSON.
std::optional<std::string> idAt(std::string_view s, std::size_t i) {
  // A string id is taken through its closing quote; anything else is the longest run of number
  // characters. For null or [1] that run is empty, and the tests expect no id.
  std::size_t end = i;
  if (i < s.size() && s[i] == '"') {
    end = stringEnd(s, i);
    if (end == std::string_view::npos) return std::nullopt;
  } else {
    while (end < s.size() && std::string_view("-+.eE0123456789").find(s[end]) != std::string_view::npos) ++end;
  }
  // Parsing the span with the JSON reader means a malformed number or string gives no id.
  auto v = json::parse(s.substr(i, end - i));
  return v ? idText(*v) : std::nullopt;
}

// The id in the first bytes of a line: an "id" member of the outer object
// that comes before any member is cut off.
std::optional<std::string> idInHead(std::string_view head) {
  std::size_t i = skipSpace(head, 0);
  if (i >= head.size() || head[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    i = skipSpace(head, i);
    // Each member must start with a key; reaching the end of the object, or of head, before an id
    // gives nullopt.
    if (i >= head.size() || head[i] != '"') return std::nullopt;
    const std::size_t keyEnd = stringEnd(head, i);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    // The key is compared as written, quotes included.
    const bool isId = head.substr(i, keyEnd - i) == "\"id\"";
    i = skipSpace(head, keyEnd);
    if (i >= head.size() || head[i] != ':') return std::nullopt;
    i = skipSpace(head, i + 1);
    if (isId) return idAt(head, i);
    // The value is skipped by its brackets, strings whole.
    int depth = 0;
    // A value is skipped whole, with strings jumped by stringEnd so that brackets and commas
    // inside them do not count, and an "id" in a nested object is passed over. The walk stops at a
    // comma at depth 0, which starts the next member, or at a closer that takes depth below 0,
    // which ends the object.
    while (i < head.size()) {
      const char c = head[i];
      if (c == '"') {
        i = stringEnd(head, i);
        if (i == std::string_view::npos) return std::nullopt;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      if (depth < 0 || (depth == 0 && c == ',')) break;
      ++i;
    }
    // Only a comma lets the search go on; a closed object or a value cut off by the end of head
    // ends it.
    if (i >= head.size() || head[i] != ',') return std::nullopt;
    ++i;
  }
}

}  // namespace

std::optional<std::string> idOfLongLine(std::string_view head, std::string_view tail) {
  // The tail is read only when the head shows no id.
  if (auto id = idInHead(head)) return id;
  // The tail: `"id":<id>}` at its very end, after a comma that ends the
  // member before it.
  std::string_view t = tail;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\t')) t.remove_suffix(1);
  if (!t.ends_with('}')) return std::nullopt;
  t.remove_suffix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  std::size_t start = t.size();
  // If the text before the brace ends in neither a quote nor a number character, start stays at
  // the end and the colon check below fails. In "q":{"id":3}}, another brace is left, so a nested
  // id is refused this way.
  if (!t.empty() && t.back() == '"') {
    // A string id: back to its opening quote (one not escaped).
    std::size_t q = t.size() - 1;
    for (;;) {
      q = q == 0 ? std::string_view::npos : t.rfind('"', q - 1);
      if (q == std::string_view::npos) return std::nullopt;
      // Counts the backslashes just before the quote. An odd count, as in "a\"b", means the quote
      // is escaped, and the search goes on leftwards.
      std::size_t slashes = 0;
      while (q > slashes && t[q - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 0) break;
    }
    start = q;
  } else {
    while (start > 0 && std::string_view("-+.eE0123456789").find(t[start - 1]) != std::string_view::npos) --start;
  }
  const std::string_view before = t.substr(0, start);
  std::size_t k = before.size();
  while (k > 0 && (before[k - 1] == ' ' || before[k - 1] == '\t')) --k;
  // Between the id and the brace, only comma, "id", colon, in that order with spaces or tabs, is
  // accepted; the comma shows that "id" begins a member following another.
  if (k == 0 || before[k - 1] != ':') return std::nullopt;
  --k;
  while (k > 0 && (before[k - 1] == ' ' || before[k - 1] == '\t')) --k;
  if (!before.substr(0, k).ends_with("\"id\"")) return std::nullopt;
  // Four is the length of "id" with its quotes.
  k -= 4;
  while (k > 0 && (before[k - 1] == ' ' || before[k - 1] == '\t')) --k;
  if (k == 0 || before[k - 1] != ',') return std::nullopt;
  return idAt(t, start);
}

std::optional<std::string> idText(json::Value v) {
  // A number keeps its raw text, so -4.5e1 is echoed as -4.5e1.
  if (v.kind == json::Kind::Number) return std::string(v.raw);
  if (v.kind != json::Kind::String) return std::nullopt;
  std::string out;
  json::appendQuoted(out, json::decodeString(v));
  return out;
}

std::expected<Message, ProtocolError> parseMessage(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::unexpected(fault(kParseError, "Parse error: " + parsed.error().message()));
  if (parsed->kind != json::Kind::Object) {
    return std::unexpected(fault(kInvalidRequest, "Invalid request: a message must be a JSON object"));
  }
  std::optional<json::Value> version, method, id, params, result, error;
  std::string duplicate;
  for (const json::Member& m : json::members(*parsed)) {
    std::optional<json::Value>* slot = m.key == "jsonrpc"  ? &version
                                       : m.key == "method" ? &method
                                       : m.key == "id"     ? &id
                                       : m.key == "params" ? &params
                                       : m.key == "result" ? &result
                                       : m.key == "error"  ? &error
                                                           : nullptr;
    if (!slot) continue;  // members the protocol may add later are ignored
    // Only the first repeated key is kept for the message. The later value overwrites the slot,
    // but the line is refused below anyway.
    if (*slot && duplicate.empty()) duplicate = m.key;
    *slot = m.value;
  }
  // Fields in order are code, message, id and data; id stays "null" until a valid id is read.
  ProtocolError bad{kInvalidRequest, "", "null", ""};
  // The id is read first so that every later fault is answered under it.
  std::optional<std::string> idJson;
  if (id) {
    idJson = idText(*id);
    // An id that is neither a string nor a number cannot be echoed, so the fault goes out under
    // null.
    if (!idJson) {
      bad.message = "Invalid request: \"id\" must be a string or a number";
      return std::unexpected(bad);
    }
    bad.id = *idJson;
  }
  if (!duplicate.empty()) {
    bad.message = "Invalid request: member \"" + duplicate + "\" given twice";
    return std::unexpected(bad);
  }
  // The version must be the JSON string "2.0"; the number 2.0 is refused.
  if (!version || version->kind != json::Kind::String || json::decodeString(*version) != "2.0") {
    bad.message = "Invalid request: \"jsonrpc\" must be \"2.0\"";
    return std::unexpected(bad);
  }
  Message msg;
  if (!method) {
    // A line without a method is a response only with an id and a result or error. idJson is set
    // here because the id was present and valid.
    if (id && (result || error)) {
      msg.kind = MessageKind::Response;
      msg.id = std::move(*idJson);
      return msg;
    }
    bad.message = "Invalid request: no \"method\"";
    return std::unexpected(bad);
  }
  if (method->kind != json::Kind::String) {
    bad.message = "Invalid request: \"method\" must be a string";
    return std::unexpected(bad);
  }
  // "params": null is sent by clients that write every member; it is no
  // params.
  if (params && params->isNull()) params.reset();
  if (params && params->kind != json::Kind::Object) {
    // A notification is never answered, not even when it is wrong: it is
    // served as though it had no params.
    if (!id) params.reset();
  }
  // Only a request reaches here with params that are not an object; data names the field at fault.
  if (params && params->kind != json::Kind::Object) {
    bad.code = kInvalidParams;
    bad.message = "Invalid params: \"params\" must be an object";
    bad.data = R"({"field":"params"})";
    return std::unexpected(bad);
  }
  // Whether an id is present alone decides request or notification; a notification's id stays
  // empty.
  msg.kind = id ? MessageKind::Request : MessageKind::Notification;
  if (idJson) msg.id = std::move(*idJson);
  msg.method = json::decodeString(*method);
  msg.params = params;
  return msg;
}

std::string resultResponse(std::string_view id, std::string_view resultJson) {
  std::string out;
  out.reserve(resultJson.size() + id.size() + 32);
  out += R"({"jsonrpc":"2.0","id":)";
  // The id and result go in as given, so both must already be JSON text, as Message::id is.
  out += id;
  out += R"(,"result":)";
  out += resultJson;
  out += '}';
  return out;
}

std::string errorResponse(const ProtocolError& e) {
  json::Builder b;
  // The id and data go in as raw JSON, while the builder escapes the message, so a line feed in it
  // keeps the response on one line.
  b.beginObject().key("jsonrpc").string("2.0").key("id").raw(e.id).key("error").beginObject();
  b.key("code").integer(e.code).key("message").string(e.message);
  if (!e.data.empty()) b.key("data").raw(e.data);
  b.endObject().endObject();
  return b.take();
}

}  // namespace vorl::mcp
