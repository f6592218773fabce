// The session notes store. Notes are written so that concurrent writers
// never lose each other's notes: `git notes add` itself moves the notes ref
// without checking what it moved from, so two runs at once (one per
// worktree, say) each build on the same old notes commit and the later one
// silently drops the earlier one's note. Here a write
//   1. takes an exclusive lock on a file in the repository's common git
//      directory, which every worktree shares, so that this program's own
//      writers take turns;
//   2. reads the notes ref and builds the new notes commit on it with `git
//      fast-import` (which keeps the tree's fan-out, stores the note's bytes
//      as given and leaves no ref behind);
//   3. moves the notes ref to the new commit only if it still holds the value
//      read in step 2, waiting a bounded time for a ref lock that another git
//      process holds;
//   4. when another writer (plain git, or a program that ignores the lock)
//      moved the notes ref meanwhile, starts again from step 2.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "gitutil/file_lock.hpp"
#include "gitutil/git.hpp"
#include "gitutil/notes_tree.hpp"
#include "gitutil/sync.hpp"

namespace vorl::gitutil {
namespace {

const std::string kRefArg = "--ref=" + std::string(NotesRef);

// The message that `git notes add` gives its notes commits and the reflog
// entry of the notes ref; a write here gives the same.
constexpr const char* kAddMessage = "Notes added by 'git notes add'";
constexpr const char* kReflogMessage = "notes: Notes added by 'git notes add'";

constexpr auto kLockWait = std::chrono::seconds(30);
constexpr int kAttempts = 20;

std::string trimmed(std::string_view s) { return std::string(text::trimSpace(s)); }

constexpr std::string_view kAdd = "git notes add";
constexpr std::string_view kMove = "git update-ref";

bool fullHex(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    if (!ascii::isLowerHexDigit(c)) return false;
  }
  return true;
}

// The paths where a notes tree may hold the note of `object`: at the top,
// and below one to four levels of fan-out folders (git adds a level per 256
// times as many notes).
std::vector<std::string> notePaths(const std::string& object) {
  std::vector<std::string> paths{object};
  std::string path;
  for (std::size_t level = 1; level <= 4 && 2 * level < object.size(); ++level) {
    path += object.substr(2 * (level - 1), 2) + "/";
    paths.push_back(path + object.substr(2 * level));
  }
  return paths;
}

// The note of `object` in the notes commit `notes`, nullopt for none: one
// `git cat-file --batch` run that asks for every path it may have.
Result<std::optional<std::string>> noteAt(const Repo& repo, const std::string& notes, const std::string& object) {
  std::string request;
  for (const std::string& p : notePaths(object)) request += notes + ":" + p + "\n";
  auto answer = repo.launch({"cat-file", "--batch"}, std::move(request));
  if (!answer || !answer->ok()) return fail(gitFailure("git cat-file", answer));
  // "<name> blob <size>\n<content>\n" for a path that is there, "<path>
  // missing\n" for one that is not.
  std::string_view rest = answer->out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    const std::string_view head = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (head.ends_with(" missing") || head.ends_with(" ambiguous")) continue;
    const std::size_t sp = head.rfind(' ');
    const std::size_t size = std::strtoull(std::string(head.substr(sp + 1)).c_str(), nullptr, 10);
    if (sp == std::string_view::npos || rest.size() < size) return fail("git cat-file: the note was cut short");
    if (head.find(" blob ") != std::string_view::npos) return std::optional<std::string>(rest.substr(0, size));
    rest.remove_prefix(std::min(rest.size(), size + 1));
  }
  return std::optional<std::string>();
}

// Refs that runs killed mid-write may have left: their names end in
// "-<pid>-<tick>-<n>", with the pid of the process that made them.
constexpr std::string_view kLeftoverPrefixes[] = {"refs/vorl/scratch/", "refs/notes/sessions-add-"};

// The pid in a leftover ref's name, or 0 when the name holds none.
pid_t leftoverPid(std::string_view ref) {
  for (std::string_view prefix : kLeftoverPrefixes) {
    if (!ref.starts_with(prefix)) continue;
    std::vector<std::string_view> fields;
    for (std::string_view rest = ref.substr(prefix.size());;) {
      const std::size_t dash = rest.find('-');
      fields.push_back(rest.substr(0, dash));
      if (dash == std::string_view::npos) break;
      rest.remove_prefix(dash + 1);
    }
    if (fields.size() < 3) return 0;
    const std::string_view pid = fields[fields.size() - 3];
    long n = 0;
    for (char c : pid) {
      if (!ascii::isDigit(c) || n > 100'000'000) return 0;
      n = n * 10 + (c - '0');
    }
    return static_cast<pid_t>(n);
  }
  return 0;
}

// True when no process `pid` runs any more.
bool gone(pid_t pid) { return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The names of the loose refs under `dir` (a folder of refs named `prefix`),
// one level deep.
void looseRefs(const std::string& dir, const std::string& prefix, std::string_view namePrefix,
               std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !name.starts_with(namePrefix) || name.ends_with(".lock")) continue;
    out.push_back(prefix + std::string(name));
  }
  ::closedir(d);
}

}  // namespace

Result<std::string> Repo::commonDir() const {
  auto common = run({"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common) return fail(common.error());
  return trimmed(*common);
}

Result<std::string> Repo::notesCommit() const {
  auto read = launch({"rev-parse", "-q", "--verify", std::string(NotesRef) + "^{commit}"});
  if (!read || (read->exitCode != 0 && read->exitCode != 1)) return fail(gitFailure("git rev-parse", read));
  return read->exitCode == 0 ? trimmed(read->out) : std::string();
}

namespace {

// Removes the leftover refs (kLeftoverPrefixes) whose process is gone, in
// the git directory `common`: its loose refs and packed-refs are looked at
// directly, so that a repository without leftovers costs no git run. Best
// effort: a leftover that cannot go now goes on a later run.
void dropLeftoversIn(const Repo& repo, const std::string& common) {
  std::vector<std::string> refs;
  looseRefs(common + "/refs/vorl/scratch", "refs/vorl/scratch/", "", refs);
  looseRefs(common + "/refs/notes", "refs/notes/", "sessions-add-", refs);
  if (std::ifstream packed(common + "/packed-refs"); packed) {
    // "<name> <ref>" lines, with "^<name>" peel lines and a "#" header.
    for (std::string line; std::getline(packed, line);) {
      const std::size_t sp = line.find(' ');
      if (sp == std::string::npos || line.starts_with('#') || line.starts_with('^')) continue;
      const std::string_view ref = std::string_view(line).substr(sp + 1);
      for (std::string_view prefix : kLeftoverPrefixes) {
        if (ref.starts_with(prefix)) refs.emplace_back(ref);
      }
    }
  }
  std::string script;
  for (const std::string& ref : refs) {
    if (gone(leftoverPid(ref))) script += "delete " + ref + "\n";
  }
  if (!script.empty()) repo.launch({"update-ref", "--stdin"}, std::move(script));
}

}  // namespace

void Repo::dropLeftovers() const {
  if (auto common = commonDir()) dropLeftoversIn(*this, *common);
}

Result<NotesEdited> Repo::EditNotes(const NotesEdit& edit, std::string_view reflog,
                                    const std::optional<std::string>& seen) const {
  auto common = commonDir();
  if (!common) return fail(common.error());
  detail::FileLock lock;
  if (auto held = lock.acquire(*common + "/vorl-notes.lock", kLockWait, "", "another writer"); !held) {
    return fail(held.error());
  }
  // Under the lock no run of this program is mid-write, so every leftover
  // of a process that is gone is a killed run's.
  dropLeftoversIn(*this, *common);

  Error last(std::string(kMove) + ": gave up");
  std::string failedOn;  // the notes ref's value when the last swap failed
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // The notes ref's current commit, or none before the first note; on the
    // first attempt as the caller saw it, if it did.
    auto read = attempt == 1 && seen ? Result<std::string>(*seen) : notesCommit();
    if (!read) return fail(read.error());
    const std::string old = std::move(*read);
    // The swap failed although nobody moved the notes ref: a lasting
    // obstacle (a conflicting ref, say), not a race.
    if (attempt > 1 && old == failedOn) return fail(last);

    auto next = edit(old);
    if (!next) return fail(next.error());
    if (next->value.empty() || next->value == old) return NotesEdited{old, old, false};

    const std::string script = old.empty() ? "create " + std::string(NotesRef) + " " + next->value + "\n"
                                           : "update " + std::string(NotesRef) + " " + next->value + " " + old + "\n";
    std::vector<std::string> args = refLockWait();
    args.insert(args.end(), {"update-ref", "-m", std::string(reflog), "--stdin"});
    auto moved = launch(args, script);
    if (moved && moved->ok()) return NotesEdited{old, next->value, true};
    if (!moved) return fail(gitFailure(kMove, moved));
    // git waited for the lock already: one that is still held is stale, or
    // held by a run that takes longer than any write should.
    if (lockHeld(moved->err)) return fail(gitFailure(kMove, moved));
    last = gitFailure(kMove, moved);
    failedOn = old;
    // Another writer moved the notes ref; build on its value after a short
    // pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * attempt));
  }
  return fail(last);
}

Result<bool> Repo::UpdateNote(const std::string& sha, const NoteChange& change) const {
  std::string object = sha;
  if (!fullHex(object)) {
    auto resolved = Resolve(sha);
    if (!resolved) return fail(resolved.error());
    object = std::move(*resolved);
  }
  auto edited = EditNotes(
      [&](const std::string& old) -> Result<NotesNext> {
        std::optional<std::string> current;
        if (!old.empty()) {
          auto read = noteAt(*this, old, object);
          if (!read) return fail(read.error());
          current = std::move(*read);
        }
        auto wanted = change(current);
        if (!wanted) return fail(wanted.error());
        if (!*wanted) return NotesNext{};
        std::string content = std::move(**wanted);
        if (!content.empty() && content.back() != '\n') content += '\n';
        if (content == current) return NotesNext{};
        auto made = commitNote(*this, old, object, content, kAddMessage);
        if (!made) return fail(Error::wrap(std::string(kAdd) + ": ", made.error()));
        return NotesNext{*made};
      },
      kReflogMessage);
  if (!edited) return fail(edited.error());
  return edited->moved;
}

Status Repo::AddNote(const std::string& sha, std::string_view content) const {
  auto done = UpdateNote(sha, [&](const std::optional<std::string>&) -> Result<std::optional<std::string>> {
    return std::optional<std::string>(content);
  });
  if (!done) return fail(done.error());
  return {};
}

Result<std::string> Repo::ShowNote(const std::string& sha) const {
  auto outcome = launch({"notes", kRefArg, "show", sha});
  if (outcome && !outcome->ok() && outcome->err.find("no note found") != std::string::npos) return fail(ErrNoNote);
  if (!outcome || !outcome->ok()) return fail(gitFailure("git notes show", outcome));
  return std::move(outcome->out);
}

namespace {

// The part of `ref` that the `*` of `pattern` stands for, nullopt when the
// pattern does not match it; a pattern without `*` matches only itself.
std::optional<std::string_view> starMatch(std::string_view pattern, std::string_view ref) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == ref ? std::optional<std::string_view>("") : std::nullopt;
  const std::string_view before = pattern.substr(0, star), after = pattern.substr(star + 1);
  if (ref.size() < before.size() + after.size() || !ref.starts_with(before) || !ref.ends_with(after)) {
    return std::nullopt;
  }
  return ref.substr(before.size(), ref.size() - before.size() - after.size());
}

// A fetch refspec as configured, with the file it came from.
struct ConfiguredRefspec {
  std::string scope, file, remote, refspec;
};

// Reads `git config -z --show-scope --show-origin --get-regexp` output:
// "<scope>\0<origin>\0<key>\n<value>\0" records.
std::vector<ConfiguredRefspec> readFetchConfig(std::string_view out) {
  std::vector<ConfiguredRefspec> specs;
  std::vector<std::string_view> fields;
  while (!out.empty()) {
    const std::size_t nul = out.find('\0');
    fields.push_back(out.substr(0, nul));
    out = nul == std::string_view::npos ? std::string_view() : out.substr(nul + 1);
    if (fields.size() < 3) continue;
    const std::string_view origin = fields[1], entry = fields[2];
    const std::size_t nl = entry.find('\n');
    const std::string_view key = entry.substr(0, nl);
    // "remote.<name>.fetch"; the name may hold dots.
    if (nl != std::string_view::npos && key.starts_with("remote.") && key.ends_with(".fetch") && key.size() > 13) {
      specs.push_back(ConfiguredRefspec{
          std::string(fields[0]), std::string(origin.starts_with("file:") ? origin.substr(5) : origin),
          std::string(key.substr(7, key.size() - 13)), std::string(text::trimSpace(entry.substr(nl + 1)))});
    }
    fields.clear();
  }
  return specs;
}

std::vector<OverwritingRefspec> overwriting(const std::vector<ConfiguredRefspec>& specs) {
  std::vector<OverwritingRefspec> found;
  for (const ConfiguredRefspec& c : specs) {
    const bool forced = c.refspec.starts_with('+');
    const std::string_view spec = std::string_view(c.refspec).substr(forced ? 1 : 0);
    const std::size_t colon = spec.find(':');
    if (colon == std::string_view::npos || spec.starts_with('^')) continue;
    const std::string_view src = spec.substr(0, colon), dst = spec.substr(colon + 1);
    const bool pattern = dst.find('*') != std::string_view::npos;
    if (pattern != (src.find('*') != std::string_view::npos)) continue;
    const auto middle = starMatch(dst, NotesRef);
    // A pattern that only fast-forwards cannot replace the local notes; the
    // exact refspec earlier versions wrote is taken with or without its +.
    if (!middle || (pattern && !forced)) continue;
    // git fetches the remote's HEAD for an empty source.
    std::string source = src.empty() ? std::string("HEAD") : std::string(src);
    if (pattern)
      source =
          std::string(src.substr(0, src.find('*'))) + std::string(*middle) + std::string(src.substr(src.find('*') + 1));
    // A negative refspec of the same remote may keep the notes ref out.
    const bool excluded = std::any_of(specs.begin(), specs.end(), [&](const ConfiguredRefspec& n) {
      return n.remote == c.remote && n.refspec.starts_with('^') &&
             starMatch(std::string_view(n.refspec).substr(1), source).has_value();
    });
    if (excluded) continue;
    found.push_back(OverwritingRefspec{c.remote, c.refspec, c.file, c.scope, std::move(source), pattern});
  }
  return found;
}

// Scopes whose files belong to this repository.
bool ownScope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

// The marker line by which the hook that ConfigureNotes writes is known.
constexpr std::string_view kHookMarker = "# vorl-post-rewrite:";

// The POSIX shell's single-quoted form of s.
std::string shQuoted(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// The hook that a hook of ours chains to, as its `chained=` line says.
std::string chainedOf(std::string_view hook) {
  constexpr std::string_view kKey = "\nchained=";
  const std::size_t at = hook.find(kKey);
  if (at == std::string_view::npos) return {};
  std::string_view rest = hook.substr(at + kKey.size());
  rest = rest.substr(0, rest.find('\n'));
  // The value is one single-quoted word ('...'\''...').
  std::string value;
  bool quoted = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\'') {
      quoted = !quoted;
    } else if (!quoted && rest[i] == '\\' && i + 1 < rest.size()) {
      value += rest[++i];
    } else if (quoted) {
      value += rest[i];
    }
  }
  return value;
}

}  // namespace

std::vector<OverwritingRefspec> overwritingRefspecs(std::string_view lines) {
  return overwriting(readFetchConfig(lines));
}

std::string postRewriteHook(const std::string& program, const std::string& chained) {
  return "#!/bin/sh\n" + std::string(kHookMarker) +
         " session notes follow the commits that amend and rebase\n"
         "# rewrite. Written by vorl init (run it again to update this file).\n"
         "vorl=" +
         shQuoted(program) +
         "\n"
         "chained=" +
         shQuoted(chained) +
         "\n"
         "[ -x \"$vorl\" ] || vorl=vorl\n"
         "input=$(cat)\n"
         "printf '%s\\n' \"$input\" | \"$vorl\" post-rewrite \"$1\"\n"
         "if [ -n \"$chained\" ] && [ -x \"$chained\" ]; then\n"
         "  printf '%s\\n' \"$input\" | \"$chained\" \"$@\"\n"
         "fi\n";
}

bool isPostRewriteHook(std::string_view hook) { return hook.find(kHookMarker) != std::string_view::npos; }

Result<std::vector<OverwritingRefspec>> Repo::OverwritingRefspecs() const {
  auto listed = launch({"config", "-z", "--show-scope", "--show-origin", "--get-regexp", "^remote\\..*\\.fetch$"});
  // Exit status 1: no fetch refspec at all.
  if (listed && listed->exitCode == 1) return std::vector<OverwritingRefspec>{};
  if (!listed || !listed->ok()) return fail(gitFailure("git config", listed));
  auto found = overwritingRefspecs(listed->out);
  // git names the repository's own files relative to the top level.
  for (OverwritingRefspec& r : found) {
    if (!r.file.empty() && !r.file.starts_with('/')) r.file = Root + "/" + r.file;
  }
  return found;
}

namespace {

// Writes the post-rewrite hook into the repository's hooks folder (where
// core.hooksPath says, if it does), keeping a hook that is there as the one
// it chains to.
Status installHook(const Repo& repo, const std::string& program, NotesSetup& setup) {
  namespace fs = std::filesystem;
  auto hooks = repo.run({"rev-parse", "--path-format=absolute", "--git-path", "hooks"});
  if (!hooks) return fail(hooks.error());
  const fs::path dir = trimmed(*hooks);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create the hooks folder " + dir.string() + ": " + ec.message());
  const fs::path path = dir / "post-rewrite";
  std::string chained;
  if (std::ifstream in(path, std::ios::binary); in) {
    const std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (old.find(kHookMarker) != std::string::npos) {
      chained = chainedOf(old);
    } else {
      // The user's own hook keeps running, after ours, from a name of its own.
      fs::path kept = dir / "post-rewrite.vorl-chained";
      for (int n = 2; fs::exists(kept, ec); ++n) kept = dir / ("post-rewrite.vorl-chained-" + std::to_string(n));
      fs::rename(path, kept, ec);
      if (ec) return fail("keep the post-rewrite hook " + path.string() + ": " + ec.message());
      chained = kept.string();
    }
  }
  const fs::path tmp = dir / ("post-rewrite.vorl-" + std::to_string(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << postRewriteHook(program, chained);
    if (!out.flush()) return fail("write the post-rewrite hook " + tmp.string());
  }
  fs::permissions(tmp,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  ec);
  if (!ec) fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail("write the post-rewrite hook " + path.string() + ": " + ec.message());
  }
  setup.hookInstalled = true;
  setup.hookPath = path.string();
  setup.chainedHook = chained;
  return {};
}

}  // namespace

Result<NotesSetup> Repo::ConfigureNotes(const std::string& remote, const std::string& program) const {
  const std::string ref(NotesRef);
  NotesSetup setup;
  // git's own copying of notes on amend and rebase builds its notes commit
  // from a tree read before the rewrite and so drops a note written
  // meanwhile; the hook copies them with the safe write instead.
  auto unset = launch({"config", "--unset-all", "notes.rewriteRef", "^" + ref + "$"});
  // Exit status 5: the setting was not there.
  if (!unset || (!unset->ok() && unset->exitCode != 5)) return fail(gitFailure("git config", unset));
  if (auto hooked = installHook(*this, program, setup); !hooked) return fail(hooked.error());

  // Refspecs that make a fetch replace the local notes: dealt with in the
  // repository's own files, reported where they live elsewhere.
  auto found = OverwritingRefspecs();
  if (!found) return fail(found.error());
  for (OverwritingRefspec& r : *found) {
    if (!ownScope(r.scope)) {
      setup.elsewhere.push_back(std::move(r));
      continue;
    }
    const std::string key = "remote." + r.remote + ".fetch";
    // A pattern brings other refs too: it stays, with the notes ref kept
    // out of it by a negative refspec.
    auto fixed = r.pattern ? launch({"config", "--file", r.file, "--add", key, "^" + r.source})
                           : launch({"config", "--file", r.file, "--fixed-value", "--unset-all", key, r.refspec});
    if (!fixed || (!fixed->ok() && fixed->exitCode != 5)) return fail(gitFailure("git config", fixed));
    setup.fixed.push_back(std::move(r));
  }

  // A fetch refspec alone would make git count the remote as configured, and
  // a later `git remote add` of that name would then fail; a remote that
  // does not exist yet gets its refspec when init runs again.
  setup.refspec = trackingRefspec(remote);
  auto remotes = run({"remote"});
  if (!remotes) return fail(remotes.error());
  std::string_view rest = *remotes;
  while (!rest.empty() && !setup.remoteExists) {
    const auto nl = rest.find('\n');
    setup.remoteExists = rest.substr(0, nl) == remote;
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  if (!setup.remoteExists) return setup;

  const std::string key = "remote." + remote + ".fetch";
  auto existing = launch({"config", "--get-all", key});
  bool present = false;
  rest = existing && existing->ok() ? std::string_view(existing->out) : std::string_view();
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    present = present || text::trimSpace(rest.substr(0, nl)) == setup.refspec;
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  if (!present) {
    auto added = run({"config", "--add", key, setup.refspec});
    if (!added) return fail(added.error());
  }
  return setup;
}

}  // namespace vorl::gitutil
