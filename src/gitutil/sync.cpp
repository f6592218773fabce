#include "gitutil/sync.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "common/text.hpp"
#include "gitutil/file_lock.hpp"
#include "gitutil/notes_tree.hpp"
#include "gitutil/push_status.hpp"

namespace vorl::gitutil {
namespace {

// Whether `name` is one of the remotes `git remote` listed.
bool isRemoteName(std::string_view listed, std::string_view name) {
  while (!listed.empty()) {
    const std::size_t nl = listed.find('\n');
    if (listed.substr(0, nl) == name) return true;
    if (nl == std::string_view::npos) break;
    listed.remove_prefix(nl + 1);
  }
  return false;
}

// A note only one side has: the object it annotates and its blob.
struct OneSided {
  std::string object;
  std::string blob;
};

// The sessions of notes, and those that do not decode.
struct Counted {
  std::size_t sessions = 0;
  std::vector<std::pair<std::string, Error>> problems;
};

// What the local notes gained (the remote's notes it lacked) and what the
// remote's gained.
struct OneSidedCounts {
  Counted received, sent;
};

// What joining the local notes commit with the remote's gave.
struct Joined {
  std::string commit;                              // the notes commit that holds the union
  std::size_t received = 0, sent = 0, merged = 0;  // of the notes both sides have
  std::vector<std::pair<std::string, Error>> problems;
  // The notes only one side has are taken or kept as they are: the union
  // needs none of their bytes. Their sessions are counted on a thread of
  // their own while the union is built and pushed, in one git run.
  std::future<Result<OneSidedCounts>> counting;
};

Result<OneSidedCounts> countNotes(const Repo& repo, const std::vector<OneSided>& onlyRemote,
                                  const std::vector<OneSided>& onlyLocal, const SyncHooks& hooks) {
  std::vector<std::string> blobs;
  blobs.reserve(onlyRemote.size() + onlyLocal.size());
  for (const auto* side : {&onlyRemote, &onlyLocal}) {
    for (const OneSided& n : *side) blobs.push_back(n.blob);
  }
  auto texts = readBlobs(repo, blobs);
  if (!texts) return fail(texts.error());
  OneSidedCounts c;
  std::size_t i = 0;
  for (const auto* side : {&onlyRemote, &onlyLocal}) {
    Counted& to = side == &onlyRemote ? c.received : c.sent;
    for (const OneSided& n : *side) {
      const NoteCount counted = hooks.count((*texts)[i++]);
      to.sessions += counted.sessions;
      if (counted.problem) to.problems.emplace_back(n.object, *counted.problem);
    }
  }
  return c;
}

void noteProblem(std::vector<std::pair<std::string, Error>>& problems, const std::string& object,
                 const std::optional<Error>& problem) {
  if (problem) problems.emplace_back(object, *problem);
}

// True when `a` is an ancestor of `b` (or the same commit).
Result<bool> isAncestor(const Repo& repo, const std::string& a, const std::string& b) {
  auto r = repo.launch({"merge-base", "--is-ancestor", a, b});
  if (r && (r->exitCode == 0 || r->exitCode == 1)) return r->exitCode == 0;
  return fail(gitFailure("git merge-base", r));
}

// Whether the remote's notes hold a purge that the local notes do not
// hold: a notes commit marked by purgeNotes that the local notes do not
// reach.
Result<bool> purgedSince(const Repo& repo, const std::string& local, const std::string& remote) {
  if (local.empty() || remote.empty()) return false;
  auto out = repo.run({"rev-list", "-n", "1", "--grep=^" + std::string(kPurgeMark), remote, "--not", local});
  if (!out) return fail(out.error());
  return !text::trimSpace(*out).empty();
}

// The union of the local notes with the remote's after the remote's notes
// were purged: built on the remote's notes commit alone, so that the local
// history the purge replaced is no longer reached, with every local note
// the remote lacks or holds otherwise brought in (cleaned of removed
// content, which a purge keeps out).
Result<Joined> adopt(const Repo& repo, const std::string& local, const std::string& remote,
                     const std::string& remoteName, const SyncHooks& hooks) {
  Joined j;
  j.commit = remote;
  auto deltas = diffNotes(repo, local, remote);
  if (!deltas) return fail(deltas.error());
  std::vector<std::string> blobs;
  for (const NotesDelta& d : *deltas) {
    if (d.a) blobs.push_back(d.a->blob);
    if (d.a && d.b) blobs.push_back(d.b->blob);
  }
  auto texts = readBlobs(repo, blobs);
  if (!texts) return fail(texts.error());
  const auto cleaned = [&](std::string note) {
    if (!hooks.clean) return note;
    auto c = hooks.clean(note);
    return c ? std::move(*c) : note;
  };
  std::vector<NoteWrite> writes;
  std::vector<OneSided> onlyLocal, onlyRemote;
  std::size_t next = 0;
  for (const NotesDelta& d : *deltas) {
    if (d.a && !d.b) {
      onlyLocal.push_back(OneSided{d.object, d.a->blob});
      writes.push_back(NoteWrite{d.object, "", "", cleaned(std::move((*texts)[next++]))});
    } else if (d.b && !d.a) {
      onlyRemote.push_back(OneSided{d.object, d.b->blob});
    } else if (d.a && d.b) {
      const std::string& a = (*texts)[next++];
      const std::string& b = (*texts)[next++];
      NoteJoin n = hooks.join(a, b);
      j.received += n.received;
      j.sent += n.sent;
      noteProblem(j.problems, d.object, n.problem);
      if (n.remote) continue;
      writes.push_back(NoteWrite{d.object, "", d.b->path, cleaned(n.local ? a : std::move(n.text))});
      ++j.merged;
    }
  }
  j.counting = std::async(std::launch::async,
                          [&repo, &hooks, onlyRemote = std::move(onlyRemote), onlyLocal = std::move(onlyLocal)] {
                            return countNotes(repo, onlyRemote, onlyLocal, hooks);
                          });
  if (writes.empty()) return j;
  auto made = commitNotes(repo, remote, writes, {}, "Notes merged by 'vorl sync' from " + remoteName);
  if (!made) return fail(made.error());
  j.commit = *made;
  return j;
}

// The union of the local notes commit `local` and the remote's `remote`:
// every note only one side has, and for an object both annotate
// differently, what the join hook makes of the two.
Result<Joined> join(const Repo& repo, const std::string& local, const std::string& remote,
                    const std::string& remoteName, const SyncHooks& hooks) {
  Joined j;
  j.commit = local;
  if (local == remote) return j;  // both without notes, or the same
  auto purged = purgedSince(repo, local, remote);
  if (!purged) return fail(purged.error());
  if (*purged) return adopt(repo, local, remote, remoteName, hooks);
  auto deltas = diffNotes(repo, local, remote);
  if (!deltas) return fail(deltas.error());
  // Only the notes both sides have are read.
  std::vector<std::string> blobs;
  for (const NotesDelta& d : *deltas) {
    if (d.a && d.b) {
      blobs.push_back(d.a->blob);
      blobs.push_back(d.b->blob);
    }
  }
  auto texts = readBlobs(repo, blobs);
  if (!texts) return fail(texts.error());

  std::vector<NoteWrite> writes;
  std::vector<OneSided> onlyLocal, onlyRemote;
  bool unionIsRemote = true;  // the union holds just the remote's notes
  std::size_t next = 0;
  for (const NotesDelta& d : *deltas) {
    if (d.a && !d.b) {
      onlyLocal.push_back(OneSided{d.object, d.a->blob});
      unionIsRemote = false;
    } else if (d.b && !d.a) {
      onlyRemote.push_back(OneSided{d.object, d.b->blob});
      writes.push_back(NoteWrite{d.object, d.b->blob, "", ""});
    } else if (d.a && d.b) {
      const std::string* a = &(*texts)[next++];
      const std::string* b = &(*texts)[next++];
      NoteJoin n = hooks.join(*a, *b);
      j.received += n.received;
      j.sent += n.sent;
      noteProblem(j.problems, d.object, n.problem);
      if (n.remote) {
        writes.push_back(NoteWrite{d.object, d.b->blob, d.a->path, ""});
      } else if (!n.local) {
        writes.push_back(NoteWrite{d.object, "", d.a->path, std::move(n.text)});
        ++j.merged;
        unionIsRemote = false;
      } else {
        unionIsRemote = false;
      }
    }
  }
  j.counting = std::async(std::launch::async,
                          [&repo, &hooks, onlyRemote = std::move(onlyRemote), onlyLocal = std::move(onlyLocal)] {
                            return countNotes(repo, onlyRemote, onlyLocal, hooks);
                          });
  if (remote.empty()) return j;  // nothing to take: the local notes go as they are
  if (local.empty()) {
    j.commit = remote;
    return j;
  }

  if (writes.empty()) {
    // The local notes hold the union already; a commit of both sides is
    // needed only so that the remote can fast-forward to it.
    auto behind = isAncestor(repo, remote, local);
    if (!behind) return fail(behind.error());
    if (*behind) return j;
  } else if (unionIsRemote) {
    auto ahead = isAncestor(repo, local, remote);
    if (!ahead) return fail(ahead.error());
    if (*ahead) {
      j.commit = remote;
      return j;
    }
  }
  // The local tree's fan-out folders, as the paths of its notes in the
  // difference show them; read from the tree when it shows none.
  std::vector<std::string> folders;
  bool seen = false;
  for (const NotesDelta& d : *deltas) {
    if (!d.a) continue;
    seen = true;
    for (std::size_t slash = d.a->path.find('/'); slash != std::string::npos; slash = d.a->path.find('/', slash + 1)) {
      folders.push_back(d.a->path.substr(0, slash));
    }
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  auto made = commitNotes(repo, local, writes, {remote}, "Notes merged by 'vorl sync' from " + remoteName,
                          seen ? &folders : nullptr);
  if (!made) return fail(made.error());
  j.commit = *made;
  return j;
}

// The notes commits of both sides after fetching the remote's into its
// tracking ref, each "" for none.
struct Sides {
  std::string local, remote;
};

// How long a fetch goes on trying while another fetch (a plain `git fetch`
// of the remote, an editor's) updates the tracking ref at the same moment.
constexpr auto kFetchRetryFor = std::chrono::seconds(10);

// True when a fetch failed only because another process updated or held
// one of the refs it writes.
bool refRace(std::string_view err) {
  return lockHeld(err) || err.find("cannot lock ref") != std::string_view::npos ||
         err.find("some local refs could not be updated") != std::string_view::npos;
}

Result<Sides> fetchNotes(const Repo& repo, const std::string& remote, const std::string& lockPath) {
  const std::string tracking = trackingRef(remote);
  // --refmap= keeps the remote's configured refspecs out of this fetch: an
  // old forced notes refspec would otherwise replace the local notes. With
  // --prune the tracking ref goes when the remote has no notes.
  std::vector<std::string> args = refLockWait();
  args.insert(args.end(), {"fetch", "--quiet", "--no-tags", "--prune", "--no-recurse-submodules",
                           "--no-write-fetch-head", "--refmap=", remote, trackingRefspec(remote)});
  const auto deadline = std::chrono::steady_clock::now() + kFetchRetryFor;
  for (int attempt = 1;; ++attempt) {
    Result<proc::Outcome> fetched;
    {
      // Runs of this program fetch one at a time; another git beside them
      // is waited out below.
      detail::FileLock lock;
      if (auto held = lock.acquire(lockPath, std::chrono::seconds(30), "", "another writer"); !held) {
        return fail(held.error());
      }
      fetched = repo.launch(args);
    }
    if (!fetched) return fail(fetched.error());
    if (fetched->ok()) break;
    if (!refRace(fetched->err) || std::chrono::steady_clock::now() >= deadline) {
      // A name that is no configured remote (and that git could not read as
      // a place either) is said in the user's words.
      if (auto known = repo.run({"remote"});
          known && !isRemoteName(*known, remote) && remote.find_first_of("/:") == std::string::npos) {
        return fail("remote '" + remote + "' does not exist");
      }
      return fail("fetch from " + remote + " failed: " + fullReason(fetched->err, fetched->out));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20 * attempt, 200)));
  }
  // Both refs in one run; a pattern matches a ref of that name and those
  // below it, so only the exact names count.
  auto read = repo.run({"for-each-ref", "--format=%(refname) %(objectname)", std::string(NotesRef), tracking});
  if (!read) return fail(read.error());
  Sides sides;
  std::string_view rest = *read;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::size_t sp = line.rfind(' ');
    if (sp == std::string_view::npos) continue;
    if (line.substr(0, sp) == NotesRef) sides.local = std::string(line.substr(sp + 1));
    if (line.substr(0, sp) == tracking) sides.remote = std::string(line.substr(sp + 1));
  }
  return sides;
}

void growingPause(int attempt) {
  thread_local std::minstd_rand jitter(std::random_device{}());
  const int base = 50 << std::min(attempt - 2, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(base + static_cast<int>(jitter() % 50)));
}

}  // namespace

std::string trackingRef(const std::string& remote) {
  // A remote's name may hold bytes that a ref name may not (git checks
  // neither when it reads them from the configuration): each byte but
  // letters, digits, '-', '_' and a '/' between two parts becomes %XX.
  std::string name;
  for (std::size_t i = 0; i < remote.size(); ++i) {
    const auto c = static_cast<unsigned char>(remote[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '/' && i > 0 && i + 1 < remote.size() && remote[i + 1] != '/');
    if (plain) {
      name.push_back(static_cast<char>(c));
    } else {
      name += '%';
      name += "0123456789ABCDEF"[c >> 4];
      name += "0123456789ABCDEF"[c & 15];
    }
  }
  return "refs/vorl/remotes/" + name + "/sessions";
}

std::string trackingRefspec(const std::string& remote) {
  // A pattern matches nothing without complaint where an exact refspec
  // makes every `git fetch` fail while the remote has no notes yet.
  return "+" + std::string(NotesRef) + "*:" + trackingRef(remote) + "*";
}

Result<SyncReport> syncNotes(const Repo& repo, const SyncOptions& options, const SyncHooks& hooks) {
  const std::string& remote = options.remote;
  if (remote.empty() || remote.starts_with('-') || remote.find('\0') != std::string::npos) {
    return fail("not a remote: " + text::quote(remote));
  }
  auto common = repo.commonDir();
  if (!common) return fail(common.error());
  SyncReport report;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) (options.pause ? options.pause : growingPause)(attempt);
    auto sides = fetchNotes(repo, remote, *common + "/vorl-notes.lock");
    if (!sides) return fail(sides.error());
    const std::string* theirs = &sides->remote;

    // Joined and moved as every note write is; the join is made again if
    // another writer moved the local notes meanwhile.
    Joined joined;
    auto edited = repo.EditNotes(
        [&](const std::string& ours) -> Result<NotesNext> {
          auto j = join(repo, ours, *theirs, remote, hooks);
          if (!j) return fail(j.error());
          joined = std::move(*j);
          return NotesNext{joined.commit};
        },
        "notes: Notes merged by 'vorl sync' from " + remote, sides->local);
    if (!edited) return fail(edited.error());
    report.received += joined.received;
    report.merged += joined.merged;
    report.problems = std::move(joined.problems);

    const bool pushing = options.push && !edited->after.empty() && edited->after != *theirs;
    // What the local notes gained counts whatever the push does; what the
    // remote gained counts once it has it.
    const auto tally = [&](bool sent) -> Status {
      if (!joined.counting.valid()) return {};
      auto counted = joined.counting.get();
      if (!counted) return fail(counted.error());
      report.received += counted->received.sessions;
      for (const Counted* c : {&counted->received, &counted->sent}) {
        report.problems.insert(report.problems.end(), c->problems.begin(), c->problems.end());
      }
      report.sent = sent ? joined.sent + counted->sent.sessions : 0;
      return {};
    };
    report.sent = options.push ? joined.sent : 0;

    const std::string& ours = edited->after;
    if (!pushing) {
      if (auto t = tally(options.push); !t) return fail(t.error());
      return report;
    }
    auto pushed = repo.launch({"push", "--porcelain", remote, ours + ":" + std::string(NotesRef)});
    // git could not reach the remote, or a pre-push hook refused: the whole
    // of what it said (ssh's error, the hook's output) is the reason.
    if (pushed && !pushed->ok() && pushed->out.find(std::string(":") + std::string(NotesRef)) == std::string::npos) {
      return fail("push to " + remote + " failed: " + fullReason(pushed->err, pushed->out));
    }
    if (!pushed) return fail(pushed.error());
    const PushStatus st = readPushStatus(pushed->out, pushed->err, NotesRef);
    switch (st.kind) {
      case PushStatus::Kind::Updated:
      case PushStatus::Kind::UpToDate:
        repo.launch({"update-ref", trackingRef(remote), ours});
        report.pushed = st.kind == PushStatus::Kind::Updated;
        if (auto t = tally(true); !t) return fail(t.error());
        return report;
      case PushStatus::Kind::Moved:
        if (auto t = tally(false); !t) return fail(t.error());
        // The problems are told once, from the last attempt.
        report.problems.clear();
        if (attempt < options.attempts) continue;
        return fail("push to " + remote + " refused: the remote's notes kept moving (" + st.reason +
                    "); run vorl sync again");
      case PushStatus::Kind::Refused: return fail("push to " + remote + " refused: " + st.reason);
    }
  }
}

Result<PurgeReport> purgeNotes(const Repo& repo, const SyncOptions& options, const SyncHooks& hooks) {
  const std::string& remote = options.remote;
  // Both sides first hold the same notes: the purge keeps every session of
  // either.
  SyncOptions sharing = options;
  sharing.push = true;
  auto shared = syncNotes(repo, sharing, hooks);
  if (!shared) return fail(shared.error());
  auto read =
      repo.run({"for-each-ref", "--format=%(refname) %(objectname)", std::string(NotesRef), trackingRef(remote)});
  if (!read) return fail(read.error());
  std::string local, theirs;
  std::string_view rest = *read;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::size_t sp = line.rfind(' ');
    if (sp == std::string_view::npos) continue;
    if (line.substr(0, sp) == NotesRef) local = std::string(line.substr(sp + 1));
    if (line.substr(0, sp) == trackingRef(remote)) theirs = std::string(line.substr(sp + 1));
  }
  PurgeReport report;
  report.before = local;
  if (local.empty()) {
    report.nothing = true;
    return report;
  }
  if (local != theirs) {
    return fail("the notes moved during the purge; nothing was changed on " + remote + ": run vorl purge again");
  }
  // A purged notes commit, without parents, has nothing left to purge.
  auto head = repo.run({"log", "-1", "--format=%P%x00%B", local});
  if (!head) return fail(head.error());
  if (head->starts_with('\0') && head->find(kPurgeMark) != std::string::npos) {
    report.nothing = true;
    report.after = local;
    return report;
  }

  auto tree = readNotesTree(repo, local);
  if (!tree) return fail(tree.error());
  std::vector<std::string> blobs;
  for (const auto& [object, note] : *tree) blobs.push_back(note.blob);
  auto texts = readBlobs(repo, blobs);
  if (!texts) return fail(texts.error());
  std::vector<NoteWrite> writes;
  std::size_t next = 0;
  for (const auto& [object, note] : *tree) {
    std::optional<std::string> cleaned = hooks.clean ? hooks.clean((*texts)[next]) : std::nullopt;
    ++next;
    if (cleaned) {
      ++report.cleaned;
      writes.push_back(NoteWrite{object, "", note.path, std::move(*cleaned)});
    } else {
      writes.push_back(NoteWrite{object, note.blob, note.path, ""});
    }
  }
  report.notes = writes.size();
  auto made =
      commitNotes(repo, "", writes, {}, "Notes purged by 'vorl purge'\n\n" + std::string(kPurgeMark) + local + "\n");
  if (!made) return fail(made.error());

  // Forced only over the exact commit read: a remote that moved meanwhile
  // refuses it and keeps what it holds.
  auto pushed = repo.launch({"push", "--porcelain", "--force-with-lease=" + std::string(NotesRef) + ":" + theirs,
                             remote, *made + ":" + std::string(NotesRef)});
  if (!pushed) return fail(pushed.error());
  const PushStatus st = readPushStatus(pushed->out, pushed->err, NotesRef);
  switch (st.kind) {
    case PushStatus::Kind::Updated:
    case PushStatus::Kind::UpToDate: break;
    case PushStatus::Kind::Moved:
      return fail("the remote's notes moved since they were read; nothing was changed on " + remote +
                  ": run vorl purge again");
    case PushStatus::Kind::Refused: return fail("push to " + remote + " refused: " + st.reason);
  }
  report.after = *made;
  // The local notes take the purge up as any clone's next sync does.
  auto taken = syncNotes(repo, sharing, hooks);
  if (!taken) return fail(taken.error());
  return report;
}

}  // namespace vorl::gitutil
