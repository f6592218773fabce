// OpenCode sessions, from its SQLite database (opencode.db: tables session,
// message and part, each message and part a JSON object in a "data" column)
// or from the file tree older versions kept (storage/session/<project>/
// <session>.json, storage/message/<session>/<message>.json,
// storage/part/<message>/<part>.json: the same objects with their ids).
//
// One database holds every session of every project. The session read is
// the one asked for, else the newest (by its last update) whose folder is
// the one given, else the newest of all; sessions that OpenCode started for
// a sub-agent (those with a parent) are only read when asked for.
//
// A prompt is the text parts of a user message, except those OpenCode adds
// itself ("synthetic") or leaves out of the conversation ("ignored");
// assistant text and reasoning are the text and reasoning parts of
// assistant messages. The database is opened read-only and never changes:
// a running OpenCode writes to it at the same time. When a writer holds it
// locked past a short wait, it is read again without any locking, as the
// file stands.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ascii.hpp"
#include "transcript/locate.hpp"
#include "transcript/readers.hpp"

namespace vorl::transcript {

namespace detail {

namespace {

struct Scratch {
  std::vector<RawMember> members, inner;
  std::string key, word;
};

// Milliseconds since the epoch in a JSON number, or -1.
std::int64_t millis(const Value& v) {
  if (v.kind != Kind::Number) return -1;
  auto n = json::toInt64(v);
  return n ? *n : -1;
}

// The "created" and "completed" members of a "time" object.
void times(Value v, Scratch& s, OpenCodeState& st) {
  if (v.kind != Kind::Object) return;
  json::rawMembers(v, s.inner);
  for (const RawMember& m : s.inner) {
    std::int64_t t = millis(m.value);
    if (t < 0) continue;
    std::string_view k = keyOf(m, s.key);
    if (k == "created" || k == "completed") {
      if (st.first < 0 || t < st.first) st.first = t;
      if (t > st.last) st.last = t;
    }
  }
}

}  // namespace

void openCodeMessage(OpenCodeState& st, std::string_view message, const std::vector<std::string>& parts) {
  Scratch s;
  auto v = json::parseMembers(message, s.members);
  if (!v || v->kind != Kind::Object) return;
  Value role{Kind::Null, {}}, model{Kind::Null, {}}, time{Kind::Null, {}};
  for (const RawMember& m : s.members) {
    std::string_view k = keyOf(m, s.key);
    if (k == "role") {
      role = m.value;
    } else if (k == "modelID") {
      model = m.value;
    } else if (k == "time") {
      time = m.value;
    }
  }
  const bool user = equalsDecoded(role, "user", s.word);
  const bool assistant = equalsDecoded(role, "assistant", s.word);
  if (!user && !assistant) return;
  times(time, s, st);
  if (assistant) takeLast(st.ex.Model, model);
  std::string prompt;
  for (const std::string& p : parts) {
    auto pv = json::parseMembers(p, s.members);
    if (!pv || pv->kind != Kind::Object) continue;
    Value type{Kind::Null, {}}, text{Kind::Null, {}};
    bool skip = false;
    for (const RawMember& m : s.members) {
      std::string_view k = keyOf(m, s.key);
      if (k == "type") {
        type = m.value;
      } else if (k == "text") {
        text = m.value;
      } else if (k == "synthetic" || k == "ignored") {
        skip = skip || (m.value.kind == Kind::Bool && m.value.asBool());
      }
    }
    if (skip || text.kind != Kind::String) continue;
    const bool isText = equalsDecoded(type, "text", s.word);
    if (user) {
      if (isText) appendParagraph(prompt, text::trimSpace(json::decodeString(text)));
      continue;
    }
    std::vector<std::string>* to = isText                                     ? &st.ex.Text
                                   : equalsDecoded(type, "reasoning", s.word) ? &st.ex.Thinking
                                                                              : nullptr;
    if (to == nullptr) continue;
    std::string t = trimmedString(text);
    if (!t.empty()) to->push_back(std::move(t));
  }
  trimInPlace(prompt);
  if (!prompt.empty()) st.ex.Prompts.push_back(std::move(prompt));
}

void openCodeFinish(OpenCodeState& st) {
  const auto at = [](std::int64_t ms) {
    return timeutil::Time::fromUnix(ms / 1000, static_cast<std::int32_t>(ms % 1000) * 1'000'000, timeutil::Zone::utc());
  };
  if (st.first >= 0) st.ex.Started = at(st.first);
  if (st.last >= 0) st.ex.Ended = at(st.last);
}

}  // namespace detail

namespace {

using json::Kind;
using json::RawMember;
using json::Value;

// A candidate session: its id, folder and last update.
struct SessionRow {
  std::string id, directory;
  std::int64_t updated = 0;
  bool child = false;
};

// The session `choice` picks among `rows` (newest first), or nullptr.
const SessionRow* pick(const std::vector<SessionRow>& rows, const Choice& choice, bool& elsewhere) {
  elsewhere = false;
  if (!choice.session.empty()) {
    for (const SessionRow& r : rows) {
      if (r.id == choice.session) return &r;
    }
    return nullptr;
  }
  const SessionRow* newest = nullptr;
  for (const SessionRow& r : rows) {
    if (r.child) continue;
    if (!choice.folder.empty() && within(r.directory, choice.folder)) return &r;
    if (newest == nullptr) newest = &r;
  }
  elsewhere = newest != nullptr && !choice.folder.empty();
  return newest;
}

Error noSession(const Choice& choice, std::string_view where) {
  if (!choice.session.empty()) return Error("no OpenCode session " + choice.session + " in " + std::string(where));
  return Error("no OpenCode session in " + std::string(where));
}

// --- The database.

struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close_v2(db); }
};

struct Stmt {
  sqlite3_stmt* st = nullptr;
  ~Stmt() { sqlite3_finalize(st); }
};

std::string columnText(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
}

// A file: URI of path, with the query that opens it read-only (and, with
// `immutable`, without locks).
std::string uriOf(const std::string& path, bool immutable) {
  std::string out = "file:";
  for (unsigned char c : path) {
    if (c == '?' || c == '#' || c == '%' || c < 0x20 || c >= 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
  return out;
}

// The outcome of one reading: done, failed for good, or kept out by a lock.
struct Attempt {
  std::optional<Result<Extract>> got;
  bool locked = false;
};

bool isLock(int rc) {
  rc &= 0xff;
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

Attempt readDb(const std::string& path, const Choice& choice, bool immutable) {
  Db db;
  const auto failed = [&](std::string what) -> Attempt {
    int rc = db.db == nullptr ? SQLITE_CANTOPEN : sqlite3_extended_errcode(db.db);
    if (isLock(rc)) return {std::nullopt, true};
    std::string msg = db.db == nullptr ? "cannot open" : sqlite3_errmsg(db.db);
    return {Result<Extract>(fail("read " + path + ": " + what + ": " + msg)), false};
  };
  int rc = sqlite3_open_v2(uriOf(path, immutable).c_str(), &db.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) return failed("open");
  sqlite3_busy_timeout(db.db, 500);
  // One read transaction, so that the sessions and their messages are read
  // as of one moment while OpenCode writes.
  if (sqlite3_exec(db.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return failed("begin");

  std::vector<SessionRow> rows;
  {
    Stmt q;
    if (sqlite3_prepare_v2(db.db,
                           "SELECT id, directory, time_updated, parent_id IS NOT NULL FROM session "
                           "ORDER BY time_updated DESC, id DESC",
                           -1, &q.st, nullptr) != SQLITE_OK) {
      return failed("sessions");
    }
    for (;;) {
      rc = sqlite3_step(q.st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return failed("sessions");
      rows.push_back(
          {columnText(q.st, 0), columnText(q.st, 1), sqlite3_column_int64(q.st, 2), sqlite3_column_int(q.st, 3) != 0});
    }
  }
  bool elsewhere = false;
  const SessionRow* chosen = pick(rows, choice, elsewhere);
  if (chosen == nullptr) return {Result<Extract>(fail(noSession(choice, path))), false};

  detail::OpenCodeState st;
  st.ex.Source = Format::OpenCode;
  st.ex.SessionID = chosen->id;
  st.ex.Cwd = chosen->directory;
  st.ex.NewestElsewhere = elsewhere;
  // The messages and their parts' ids in order, then each part's data by its
  // id: an ORDER BY over the parts' data would sort megabytes of tool output
  // through a temporary file.
  Stmt q, part;
  if (sqlite3_prepare_v2(db.db,
                         "SELECT m.id, m.data, p.id FROM message m LEFT JOIN part p ON p.message_id = m.id "
                         "WHERE m.session_id = ?1 ORDER BY m.time_created, m.id, p.id",
                         -1, &q.st, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db.db, "SELECT data FROM part WHERE id = ?1", -1, &part.st, nullptr) != SQLITE_OK) {
    return failed("messages");
  }
  sqlite3_bind_text(q.st, 1, chosen->id.data(), static_cast<int>(chosen->id.size()), SQLITE_TRANSIENT);
  std::string id, message;
  std::vector<std::string> parts;
  for (;;) {
    rc = sqlite3_step(q.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed("messages");
    std::string next = rc == SQLITE_ROW ? columnText(q.st, 0) : std::string();
    if (rc == SQLITE_DONE || next != id) {
      if (!id.empty()) detail::openCodeMessage(st, message, parts);
      if (rc == SQLITE_DONE) break;
      id = std::move(next);
      message = columnText(q.st, 1);
      parts.clear();
    }
    if (sqlite3_column_type(q.st, 2) == SQLITE_NULL) continue;
    const std::string partId = columnText(q.st, 2);
    sqlite3_reset(part.st);
    sqlite3_bind_text(part.st, 1, partId.data(), static_cast<int>(partId.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(part.st);
    if (rc == SQLITE_ROW) {
      parts.push_back(columnText(part.st, 0));
    } else if (rc != SQLITE_DONE) {
      return failed("messages");
    }
  }
  sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr);
  detail::openCodeFinish(st);
  return {Result<Extract>(std::move(st.ex)), false};
}

// --- The file tree.

namespace fs = std::filesystem;

std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// The JSON files of a folder, by name.
std::vector<fs::path> jsonFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A string member and the "time.updated" of a session file.
struct SessionInfo {
  std::string id, directory, parent;
  std::int64_t updated = 0;
};

std::optional<SessionInfo> sessionInfo(std::string_view data) {
  std::vector<RawMember> members, inner;
  std::string key;
  auto v = json::parseMembers(data, members);
  if (!v || v->kind != Kind::Object) return std::nullopt;
  SessionInfo info;
  bool project = false;
  for (const RawMember& m : members) {
    std::string_view k = detail::keyOf(m, key);
    if (k == "id") {
      detail::takeFirst(info.id, m.value);
    } else if (k == "directory") {
      detail::takeFirst(info.directory, m.value);
    } else if (k == "parentID") {
      detail::takeFirst(info.parent, m.value);
    } else if (k == "projectID") {
      project = true;
    } else if (k == "time" && m.value.kind == Kind::Object) {
      json::rawMembers(m.value, inner);
      for (const RawMember& t : inner) {
        if (detail::keyOf(t, key) == "updated") info.updated = std::max<std::int64_t>(0, detail::millis(t.value));
      }
    }
  }
  if (!project || !info.id.starts_with("ses_")) return std::nullopt;
  return info;
}

Result<Extract> readTree(const fs::path& storage, const Choice& choice) {
  std::vector<SessionRow> rows;
  std::error_code ec;
  for (fs::directory_iterator it(storage / "session", ec), end; !ec && it != end; it.increment(ec)) {
    for (const fs::path& f : jsonFiles(it->path())) {
      auto data = slurp(f);
      if (!data) continue;
      if (auto info = sessionInfo(*data))
        rows.push_back({info->id, info->directory, info->updated, !info->parent.empty()});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const SessionRow& a, const SessionRow& b) {
    return a.updated != b.updated ? a.updated > b.updated : a.id > b.id;
  });
  bool elsewhere = false;
  const SessionRow* chosen = pick(rows, choice, elsewhere);
  if (chosen == nullptr) return fail(noSession(choice, storage.string()));
  detail::OpenCodeState st;
  st.ex.Source = Format::OpenCode;
  st.ex.SessionID = chosen->id;
  st.ex.Cwd = chosen->directory;
  st.ex.NewestElsewhere = elsewhere;
  for (const fs::path& mf : jsonFiles(storage / "message" / chosen->id)) {
    auto message = slurp(mf);
    if (!message) continue;
    std::vector<std::string> parts;
    for (const fs::path& pf : jsonFiles(storage / "part" / mf.stem())) {
      if (auto p = slurp(pf)) parts.push_back(std::move(*p));
    }
    detail::openCodeMessage(st, *message, parts);
  }
  detail::openCodeFinish(st);
  return std::move(st.ex);
}

}  // namespace

std::optional<std::pair<std::string, std::int64_t>> openCodeNewest(const std::string& path, const std::string& folder) {
  for (bool immutable : {false, true}) {
    Db db;
    if (sqlite3_open_v2(uriOf(path, immutable).c_str(), &db.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
      return std::nullopt;
    }
    sqlite3_busy_timeout(db.db, 500);
    Stmt q;
    if (sqlite3_prepare_v2(db.db,
                           "SELECT id, directory, time_updated FROM session WHERE parent_id IS NULL "
                           "ORDER BY time_updated DESC, id DESC",
                           -1, &q.st, nullptr) != SQLITE_OK) {
      if (isLock(sqlite3_extended_errcode(db.db))) continue;
      return std::nullopt;
    }
    int rc = 0;
    while ((rc = sqlite3_step(q.st)) == SQLITE_ROW) {
      if (within(columnText(q.st, 1), folder)) return std::pair{columnText(q.st, 0), sqlite3_column_int64(q.st, 2)};
    }
    if (rc == SQLITE_DONE || !isLock(rc)) return std::nullopt;
  }
  return std::nullopt;
}

Result<Extract> ParseOpenCodeDatabase(const std::string& path, const Choice& choice) {
  Attempt a = readDb(path, choice, false);
  if (a.locked) a = readDb(path, choice, true);
  if (a.locked) return fail("read " + path + ": the database is locked");
  return std::move(*a.got);
}

namespace detail {

std::optional<std::string> openCodeStorage(const std::string& path, Choice& choice) {
  const fs::path p(path);
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    for (const fs::path& root : {p, p / "storage"}) {
      if (fs::is_directory(root / "session", ec) && fs::is_directory(root / "message", ec)) return root.string();
    }
    return std::nullopt;
  }
  // A session file: <storage>/session/<project>/<session>.json.
  if (p.extension() != ".json" || !fs::is_regular_file(p, ec) || fs::file_size(p, ec) > (std::uintmax_t{1} << 20) ||
      ec) {
    return std::nullopt;
  }
  auto data = slurp(p);
  if (!data) return std::nullopt;
  auto info = sessionInfo(*data);
  if (!info) return std::nullopt;
  fs::path storage = p.parent_path().parent_path().parent_path();
  if (!fs::is_directory(storage / "message", ec)) return std::nullopt;
  if (choice.session.empty()) choice.session = info->id;
  return storage.string();
}

Result<Extract> readOpenCodeTree(const std::string& storage, const Choice& choice) { return readTree(storage, choice); }

}  // namespace detail

}  // namespace vorl::transcript
