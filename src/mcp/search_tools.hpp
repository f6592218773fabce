#pragma once
// The tools that ask the history as `vorl search` and `vorl why` do, on the
// same code (src/search/run.hpp): which sessions mention something, and which
// sessions stand behind lines of a file. Every call runs its git work (the
// batched read of the notes, the blame) under the call's cancellation flag.
#include <vector>

#include "mcp/session_tools.hpp"
#include "mcp/tool.hpp"

namespace vorl::mcp {

// search_sessions and why_lines.
std::vector<Tool> searchTools(StoreResult store);

}  // namespace vorl::mcp
