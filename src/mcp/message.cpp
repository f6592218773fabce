#include "mcp/message.hpp"

#include <cstring>

#include "json/writer.hpp"

namespace vorl::mcp {

void LineSplitter::push(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) : bytes.size();
    const std::string_view piece = bytes.substr(0, n);
    bytes.remove_prefix(nl ? n + 1 : n);
    if (!discarding_) {
      if (partial_.size() + piece.size() > maxLine_) {
        discarding_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
      } else if (nl && partial_.empty()) {
        sink(Piece{false, piece});  // the common case: a whole line in one read, not copied
        continue;
      } else {
        partial_ += piece;
      }
    }
    if (!nl) return;
    if (discarding_) {
      discarding_ = false;
      sink(Piece{true, {}});
    } else {
      sink(Piece{false, partial_});
      partial_.clear();
    }
  }
}

void LineSplitter::finish(const Sink& sink) {
  if (discarding_) {
    discarding_ = false;
    sink(Piece{true, {}});
  } else if (!partial_.empty()) {
    sink(Piece{false, partial_});
    partial_.clear();
  }
}

std::optional<std::string> idText(json::Value v) {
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
    if (*slot && duplicate.empty()) duplicate = m.key;
    *slot = m.value;
  }
  ProtocolError bad{kInvalidRequest, "", "null", ""};
  // The id is read first so that every later fault is answered under it.
  std::optional<std::string> idJson;
  if (id) {
    idJson = idText(*id);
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
  if (!version || version->kind != json::Kind::String || json::decodeString(*version) != "2.0") {
    bad.message = "Invalid request: \"jsonrpc\" must be \"2.0\"";
    return std::unexpected(bad);
  }
  Message msg;
  if (!method) {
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
  if (params && params->kind != json::Kind::Object) {
    // A notification is never answered, not even when it is wrong: it is
    // served as though it had no params.
    if (!id) params.reset();
  }
  if (params && params->kind != json::Kind::Object) {
    bad.code = kInvalidParams;
    bad.message = "Invalid params: \"params\" must be an object";
    bad.data = R"({"field":"params"})";
    return std::unexpected(bad);
  }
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
  out += id;
  out += R"(,"result":)";
  out += resultJson;
  out += '}';
  return out;
}

std::string errorResponse(const ProtocolError& e) {
  json::Builder b;
  b.beginObject().key("jsonrpc").string("2.0").key("id").raw(e.id).key("error").beginObject();
  b.key("code").integer(e.code).key("message").string(e.message);
  if (!e.data.empty()) b.key("data").raw(e.data);
  b.endObject().endObject();
  return b.take();
}

}  // namespace vorl::mcp
