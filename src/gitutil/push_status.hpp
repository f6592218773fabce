#pragma once
// How a push of one ref ended, read from `git push --porcelain`.
//
// A push that lost a race (someone else updated the ref first) must be told
// apart from every other refusal: the first means "fetch, merge and try
// again", the others (a hook, permissions, no network) end the attempt.
// Servers word a lost race in several ways, all of which count: the client's
// own "[rejected] (fetch first)", "(non-fast-forward)" and, with a lease,
// "(stale info)"; and a server's "[remote rejected]" whose reason is that the
// ref could not be locked or was not at the expected old value.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorl::gitutil {

struct PushStatus {
  enum class Kind : std::uint8_t {
    Updated,   // the remote's ref now holds what was pushed
    UpToDate,  // it held it already
    Moved,     // someone else moved the remote's ref first
    Refused,   // any other refusal or failure
  };
  Kind kind = Kind::Refused;
  // For Moved and Refused: git's reason on one line, such as
  // "[remote rejected] (pre-receive hook declined): notes are frozen" (the
  // remote's own messages follow a colon) or, when the push never reached
  // the ref, git's error lines ("fatal: ... does not appear to be a git
  // repository ...").
  std::string reason;
};

// Reads the outcome for the remote ref `ref` (as in "refs/notes/sessions")
// from what `git push --porcelain` wrote to its standard output and error.
PushStatus readPushStatus(std::string_view out, std::string_view err, std::string_view ref);

}  // namespace vorl::gitutil
