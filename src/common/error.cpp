/*
 * Builds chains of errors in which each error shares one node holding its text and its cause, so
 * copying an error keeps its identity and is() compares node pointers down the chain.
 */
#include "common/error.hpp"

namespace vorl {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), nullptr})) {}

Error Error::wrap(std::string_view prefix, const Error& cause, std::string_view suffix) {
  std::string text;
  text.reserve(prefix.size() + cause.message().size() + suffix.size());
  text.append(prefix).append(cause.message()).append(suffix);
  Error e(std::move(text));
  // The node is rebuilt so that it keeps the cause; this new node is the wrapper's identity.
  e.node_ = std::make_shared<const Node>(Node{e.node_->text, std::make_shared<const Error>(cause)});
  return e;
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace vorl
