#pragma once
// Finding the newest session log that a coding agent wrote for a folder,
// in the places each agent keeps its logs under the user's home.
#include <cstdint>
#include <optional>
#include <string>

#include "transcript/transcript.hpp"

namespace vorl::transcript {

// Where the agents keep their logs: the home folder and the variables that
// move some of them ("" when unset).
struct Homes {
  std::string home;         // $HOME
  std::string codexHome;    // $CODEX_HOME, else <home>/.codex
  std::string copilotHome;  // $COPILOT_HOME, else <home>/.copilot
  std::string dataHome;     // $XDG_DATA_HOME, else <home>/.local/share (OpenCode)
};

// The process's own Homes, from its environment.
Homes homesFromEnvironment();

struct Found {
  std::string path;
  Format format = Format::ClaudeCode;
  std::string session;        // for OpenCode's database: the session in it
  std::int64_t modified = 0;  // milliseconds since the epoch
};

// The newest log of any known agent whose working folder is `folder` (an
// absolute path without a trailing slash) or lies below it: Claude Code's
// project folder, Codex CLI's and Gemini CLI's session folders, Copilot
// CLI's session state, Cursor's agent transcripts and OpenCode's database.
// nullopt when there is none.
std::optional<Found> Latest(const Homes& homes, const std::string& folder);

// The log of a session that a hook names only by its id: Copilot CLI's
// session state for `copilotSession`, Cursor's agent transcript (in any
// project) for `cursorConversation`; nullopt when there is none (or the id
// could name a file elsewhere).
std::optional<std::string> logOfSession(const Homes& homes, std::string_view copilotSession,
                                        std::string_view cursorConversation);

// True when `path` is `folder` or lies below it (both absolute, compared as
// text after removing trailing slashes).
bool within(std::string_view path, std::string_view folder);

// The newest OpenCode session of `folder` in the database at `path`: its id
// and last update (milliseconds since the epoch).
std::optional<std::pair<std::string, std::int64_t>> openCodeNewest(const std::string& path, const std::string& folder);

}  // namespace vorl::transcript
