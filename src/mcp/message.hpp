#pragma once
// JSON-RPC 2.0 as the Model Context Protocol uses it on standard input and
// output: one message per line, each a request (method and id), a
// notification (method, no id) or a response (id with result or error).
// This file splits the input into lines, reads one message from a line, and
// writes the two kinds of response.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace vorl::mcp {

// The error codes JSON-RPC defines, and one of the range it leaves to
// servers.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerBusy = -32000;  // too many requests in progress

// Splits a byte stream into lines of at most `maxLine` bytes (the line feed
// not counted; a carriage return before it is kept, JSON reads it as white
// space). A longer line is not kept: its bytes are dropped as they come and
// it is reported once, when its end arrives, with only its first and last
// kEdgeBytes bytes (where the id of a request stands), so a huge line costs
// no memory.
class LineSplitter {
 public:
  static constexpr std::size_t kEdgeBytes = 4096;

  explicit LineSplitter(std::size_t maxLine) : maxLine_(maxLine) {}

  // What push and finish hand over: a line, or the news that one was too
  // long with its two ends. The views are valid only during the callback.
  struct Piece {
    bool tooLong = false;
    std::string_view line;
    std::string_view head;  // of a line too long: its first bytes
    std::string_view tail;  // and its last ones
  };
  using Sink = std::function<void(const Piece&)>;

  // Takes the next bytes of the stream and hands over each line they
  // complete.
  void push(std::string_view bytes, const Sink& sink);
  // The stream has ended: hands over a last line that had no line feed.
  void finish(const Sink& sink);

 private:
  void keepTail(std::string_view bytes);

  std::size_t maxLine_;
  std::string partial_;
  bool discarding_ = false;
  std::string head_, tail_;  // the ends of the line being dropped
};

// The id of a request whose line was too long to read, from the line's first
// and last bytes: an "id" member of the outer object found before any value
// is cut off (in `head`), or written last (`tail` ending in `"id":<id>}`).
// nullopt when neither shows one.
std::optional<std::string> idOfLongLine(std::string_view head, std::string_view tail);

enum class MessageKind : std::uint8_t { Request, Notification, Response };

struct Message {
  MessageKind kind = MessageKind::Notification;
  // A request's or response's id as JSON text to echo: a number as it was
  // written, a string re-encoded (so that it is valid UTF-8). Two ids are the
  // same id when these texts are equal.
  std::string id;
  std::string method;
  // The params member (an object) when there is one; its bytes point into
  // the line.
  std::optional<json::Value> params;
};

// A message that cannot be served, with the id to answer it under ("null"
// when the id could not be read).
struct ProtocolError {
  int code = kInvalidRequest;
  std::string message;
  std::string id = "null";
  std::string data;  // JSON text of the error's data member, or empty
};

inline ProtocolError fault(int code, std::string message, std::string id = "null", std::string data = {}) {
  return ProtocolError{code, std::move(message), std::move(id), std::move(data)};
}

// Reads one message. Fails with a parse error for text that is not JSON and
// an invalid request for JSON that is not a message: not an object, a
// "jsonrpc" other than "2.0", a method that is not a string, an id that is
// neither a string nor a number (the protocol allows no null id), a member
// given twice, params that are not an object.
std::expected<Message, ProtocolError> parseMessage(std::string_view line);

// The JSON text under which an id value is echoed (see Message::id); nullopt
// for a value that cannot be an id.
std::optional<std::string> idText(json::Value v);

// A response line (without its line feed) carrying `resultJson`.
std::string resultResponse(std::string_view id, std::string_view resultJson);
// An error response line.
std::string errorResponse(const ProtocolError& e);

}  // namespace vorl::mcp
