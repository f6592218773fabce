#include "transcript/locate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "json/reader.hpp"

namespace vorl::transcript {

namespace {

namespace fs = std::filesystem;

// Logs whose working folder must be read from the file are checked newest
// first, and only so many of them.
constexpr std::size_t kMaxChecked = 500;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::int64_t modifiedMs(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The files below `dir` (to `depth` levels of folders) whose names end in
// `suffix` and start with `prefix`.
void collect(const fs::path& dir, std::string_view prefix, std::string_view suffix, int depth,
             std::vector<fs::path>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code e2;
    if (it->is_directory(e2)) {
      if (depth > 0) collect(p, prefix, suffix, depth - 1, out);
      continue;
    }
    std::string name = p.filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix)) out.push_back(p);
  }
}

// The first line of a file (up to 1 MiB of it).
std::string firstLine(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string line;
  line.resize(1 << 20);
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  line.resize(static_cast<std::size_t>(in.gcount()));
  if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  return line;
}

// The string at a path of keys in a JSON object, or "".
std::string stringAt(std::string_view data, std::initializer_list<std::string_view> keys) {
  auto v = json::parse(data);
  if (!v) return {};
  json::Value cur = *v;
  for (std::string_view k : keys) {
    if (cur.kind != json::Kind::Object) return {};
    bool found = false;
    for (const json::Member& m : json::members(cur)) {
      if (m.key == k) {
        cur = m.value;
        found = true;
      }
    }
    if (!found) return {};
  }
  return cur.kind == json::Kind::String ? json::decodeString(cur) : std::string();
}

// Claude Code's project folder name: every character but a letter or a
// digit becomes '-'.
std::string claudeSlug(std::string_view folder) {
  std::string out(folder);
  for (char& c : out) {
    if (!ascii::isAlnum(c)) c = '-';
  }
  return out;
}

// Cursor's: the path without its leading '/', each '/' a '-'.
std::string cursorSlug(std::string_view folder) {
  std::string out(folder);
  if (out.starts_with('/')) out.erase(0, 1);
  std::replace(out.begin(), out.end(), '/', '-');
  return out;
}

void consider(std::optional<Found>& best, Found f) {
  if (!best || f.modified > best->modified) best = std::move(f);
}

// Of `files`, the newest whose working folder (read by `cwdOf`) is within
// folder.
template <class CwdOf>
void newestWithin(std::vector<fs::path> files, Format format, const std::string& folder, CwdOf cwdOf,
                  std::optional<Found>& best) {
  std::vector<std::pair<std::int64_t, fs::path>> byTime;
  byTime.reserve(files.size());
  for (fs::path& p : files) byTime.emplace_back(modifiedMs(p), std::move(p));
  std::sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::size_t checked = 0;
  for (auto& [t, p] : byTime) {
    if (best && t <= best->modified) return;
    if (++checked > kMaxChecked) return;
    if (within(cwdOf(p), folder)) {
      consider(best, Found{p.string(), format, {}, t});
      return;
    }
  }
}

void newestOf(const std::vector<fs::path>& files, Format format, std::optional<Found>& best) {
  for (const fs::path& p : files) consider(best, Found{p.string(), format, {}, modifiedMs(p)});
}

// Gemini CLI's folder for a project: named in projects.json (project root
// to name), or holding a .project_root file with the root.
std::vector<fs::path> geminiProjectDirs(const fs::path& gemini, const std::string& folder) {
  std::vector<fs::path> out;
  std::ifstream in(gemini / "projects.json", std::ios::binary);
  if (in) {
    std::ostringstream s;
    s << in.rdbuf();
    std::string name = stringAt(s.str(), {"projects", folder});
    if (name.empty()) name = stringAt(s.str(), {folder});
    if (!name.empty() && name.find('/') == std::string::npos) out.push_back(gemini / "tmp" / name);
  }
  std::error_code ec;
  for (fs::directory_iterator it(gemini / "tmp", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream root(it->path() / ".project_root", std::ios::binary);
    if (!root) continue;
    std::string line;
    std::getline(root, line);
    if (text::trimSpace(line) == folder) out.push_back(it->path());
  }
  return out;
}

}  // namespace

Homes homesFromEnvironment() {
  Homes h;
  h.home = env("HOME");
  h.codexHome = env("CODEX_HOME");
  h.copilotHome = env("COPILOT_HOME");
  h.dataHome = env("XDG_DATA_HOME");
  return h;
}

bool within(std::string_view path, std::string_view folder) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  if (path.empty() || folder.empty()) return false;
  if (path == folder) return true;
  return path.starts_with(folder) && (folder == "/" || path[folder.size()] == '/');
}

std::optional<std::string> logOfSession(const Homes& homes, std::string_view copilotSession,
                                        std::string_view cursorConversation) {
  const auto plainName = [](std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
  };
  std::error_code ec;
  if (plainName(copilotSession) && (!homes.copilotHome.empty() || !homes.home.empty())) {
    fs::path copilot = !homes.copilotHome.empty() ? fs::path(homes.copilotHome) : fs::path(homes.home) / ".copilot";
    fs::path p = copilot / "session-state" / copilotSession / "events.jsonl";
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  if (plainName(cursorConversation) && !homes.home.empty()) {
    const std::string name = std::string(cursorConversation) + ".jsonl";
    for (fs::directory_iterator it(fs::path(homes.home) / ".cursor" / "projects", ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::path dir = it->path() / "agent-transcripts";
      for (const fs::path& p : {dir / cursorConversation / name, dir / name}) {
        std::error_code e2;
        if (fs::is_regular_file(p, e2)) return p.string();
      }
    }
  }
  return std::nullopt;
}

std::optional<Found> Latest(const Homes& homes, const std::string& folder) {
  std::optional<Found> best;
  const fs::path home = homes.home;
  const bool hasHome = !homes.home.empty();

  // Claude Code: one folder per project.
  if (hasHome) {
    std::vector<fs::path> files;
    collect(home / ".claude" / "projects" / claudeSlug(folder), "", ".jsonl", 0, files);
    newestOf(files, Format::ClaudeCode, best);
  }
  // Codex CLI: rollouts by date; the working folder is in the first line.
  if (fs::path codex = !homes.codexHome.empty() ? fs::path(homes.codexHome) : home / ".codex";
      !homes.codexHome.empty() || hasHome) {
    std::vector<fs::path> files;
    collect(codex / "sessions", "rollout-", ".jsonl", 3, files);
    newestWithin(
        std::move(files), Format::Codex, folder,
        [](const fs::path& p) {
          return stringAt(firstLine(p), {"payload", "cwd"});
        },
        best);
  }
  // Gemini CLI: one folder per project.
  if (hasHome) {
    std::vector<fs::path> files;
    for (const fs::path& dir : geminiProjectDirs(home / ".gemini", folder)) {
      collect(dir / "chats", "session-", ".json", 0, files);
      collect(dir / "chats", "session-", ".jsonl", 0, files);
    }
    newestOf(files, Format::Gemini, best);
  }
  // Copilot CLI: one folder per session; the working folder is in its first
  // event.
  if (fs::path copilot = !homes.copilotHome.empty() ? fs::path(homes.copilotHome) : home / ".copilot";
      !homes.copilotHome.empty() || hasHome) {
    std::vector<fs::path> files;
    collect(copilot / "session-state", "events", ".jsonl", 1, files);
    newestWithin(
        std::move(files), Format::Copilot, folder,
        [](const fs::path& p) {
          return stringAt(firstLine(p), {"data", "context", "cwd"});
        },
        best);
  }
  // Cursor: one folder per project, the transcripts in it flat or one
  // folder each (sub-agents' transcripts below those are left out).
  if (hasHome) {
    std::vector<fs::path> files;
    const fs::path dir = home / ".cursor" / "projects" / cursorSlug(folder) / "agent-transcripts";
    collect(dir, "", ".jsonl", 1, files);
    std::erase_if(
        files, [&dir](const fs::path& p) { return p.parent_path() != dir && p.stem() != p.parent_path().filename(); });
    newestOf(files, Format::Cursor, best);
  }
  // OpenCode: one database of all sessions.
  if (fs::path data = !homes.dataHome.empty() ? fs::path(homes.dataHome) : home / ".local" / "share";
      !homes.dataHome.empty() || hasHome) {
    const fs::path db = data / "opencode" / "opencode.db";
    std::error_code ec;
    if (fs::is_regular_file(db, ec)) {
      if (auto s = openCodeNewest(db.string(), folder)) {
        consider(best, Found{db.string(), Format::OpenCode, s->first, s->second});
      }
    }
  }
  return best;
}

}  // namespace vorl::transcript
