#pragma once
// The tools `vorl mcp` serves, over one repository's notes store: what the
// agent asks for ("why was this written?") answered from the sessions
// recorded on commits. Every call runs its git work under the call's
// cancellation flag.
#include <cstddef>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "common/process.hpp"
#include "mcp/tool.hpp"
#include "store/store.hpp"

namespace vorl::mcp {

// The sizes that keep every answer well under 1 MiB, however large the
// sessions: each long text is cut (at a line end where one fits) and marked
// with how much is left out and how to ask for the rest, a part at a time.
// An answer carries its texts twice at most (in the structured result and
// in its text rendering), never more.
struct ToolLimits {
  // A full diff longer than this is cut and marked.
  std::size_t fullDiffBytes = 32768;
  // Each text field of a session (prompt, reasoning, test output, ...).
  std::size_t fieldBytes = 8192;
  // All the text fields of one answer's sessions together; once spent, the
  // long fields that follow show only their marker (texts of 200 bytes or
  // less are always given whole).
  std::size_t sessionBytes = 131072;
  // A part of one text asked for with an offset: the default size and the
  // largest.
  std::size_t partBytes = 32768;
  std::size_t maxPartBytes = 131072;
  // The bytes of each prompt that log_sessions shows.
  std::size_t promptPreviewBytes = 200;
};

// The repository's store, or why it could not be opened (every call then
// fails with that reason).
using StoreResult = Result<std::shared_ptr<const store::Store>>;

// The store for one call: its git runs stop when the call is cancelled.
struct CallStore {
  proc::Context context;
  std::unique_ptr<store::Store> store;
};

// The store for a call, or why the repository could not be opened.
Result<std::unique_ptr<CallStore>> storeFor(const StoreResult& base, const CallContext& ctx);

// show_session and log_sessions.
std::vector<Tool> sessionTools(StoreResult store, ToolLimits limits = {});

}  // namespace vorl::mcp
