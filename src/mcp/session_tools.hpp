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

struct ToolLimits {
  // A full diff longer than this is cut (at a line end) and marked.
  std::size_t fullDiffBytes = 100000;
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
