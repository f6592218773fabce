#pragma once
// Errors are values. An `Error` carries its full message text and, when it
// was made by wrapping another error, that error too, so that callers can ask
// whether a distinguished error (such as "no note for this commit") sits
// anywhere in the chain. Identity is by value object: copies of an error are
// the same error, and two errors made separately are different even when
// their texts agree.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vorl {

class Error {
 public:
  // A fresh error with the given text. Used both for one-off failures and for
  // distinguished error values that are compared with `is`.
  explicit Error(std::string text);

  // An error whose text is prefix + cause's text + suffix and which wraps
  // `cause` (as in "not a git repository: <cause>").
  static Error wrap(std::string_view prefix, const Error& cause, std::string_view suffix = {});

  const std::string& message() const { return node_->text; }

  // The wrapped error, or nullptr.
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }

  // True when this error or any error that it wraps, however deep, is `target`.
  bool is(const Error& target) const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

}  // namespace vorl
