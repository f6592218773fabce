#pragma once
// Sharing the notes ref with a remote without losing a note: fetch the
// remote's notes into a tracking ref of their own, join them with the local
// ones note by note, record the result as a notes commit whose parents are
// both sides (so that the remote fast-forwards to it), move the local ref as
// every note write does (lock, compare-and-swap), and push without force;
// when the remote moved meanwhile, fetch and join again, a bounded number of
// times with growing pauses.
//
// What two notes of one object join to is the caller's business (the note
// format lives above git), given as hooks.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "gitutil/git.hpp"

namespace vorl::gitutil {

// What joining two notes of one object gave.
struct NoteJoin {
  std::string text;              // the note to keep
  bool local = false;            // text is the local note unchanged
  bool remote = false;           // text is the remote note unchanged
  std::size_t received = 0;      // sessions the local note lacked
  std::size_t sent = 0;          // sessions the remote note lacked
  std::optional<Error> problem;  // why one side's note is kept as it stands
};

// What a note holds, for the counts.
struct NoteCount {
  std::size_t sessions = 0;
  std::optional<Error> problem;  // why the note is kept as it stands
};

struct SyncHooks {
  std::function<NoteJoin(const std::string& local, const std::string& remote)> join;
  std::function<NoteCount(const std::string& note)> count;
  // The note without what it holds of removed content (a purge keeps none
  // of it), or nullopt when it holds none. Optional: without it every note
  // is kept as it is.
  std::function<std::optional<std::string>(const std::string& note)> clean = nullptr;
};

// The line by which a notes commit made by purgeNotes is known, followed by
// the notes commit it replaced. A sync that finds such a commit in the
// remote's notes and not in its own builds on the remote's notes alone,
// bringing its own notes into them, so that the history the purge left
// behind does not come back.
inline constexpr std::string_view kPurgeMark = "vorl-purge: ";

struct SyncOptions {
  std::string remote = "origin";
  bool push = true;
  int attempts = 8;  // fetches at most, when the remote keeps moving
  // Waits before attempt n (2, 3, ...); a growing pause by default.
  std::function<void(int attempt)> pause = nullptr;
};

struct SyncReport {
  std::size_t received = 0;  // sessions the local notes gained
  std::size_t sent = 0;      // sessions the remote's notes gained
  std::size_t merged = 0;    // objects whose notes were joined from both sides
  bool pushed = false;       // the remote's notes ref was moved
  // Notes kept as they stand because they do not decode, by object.
  std::vector<std::pair<std::string, Error>> problems;
};

struct PurgeReport {
  std::size_t notes = 0;    // notes kept
  std::size_t cleaned = 0;  // notes rewritten without removed content
  std::string before;       // the notes commit replaced
  std::string after;        // the purged notes commit, now on the remote
  bool nothing = false;     // the notes were purged already: nothing changed
};

// Shares the notes as syncNotes does, then replaces the remote's notes ref
// with one notes commit, without parents, of every note cleaned by
// hooks.clean, pushed with a lease on the exact commit the remote held; the
// local notes then take it up as a sync does. Fails, leaving the remote as
// it was, when the remote moved meanwhile ("the remote's notes moved ...").
Result<PurgeReport> purgeNotes(const Repo& repo, const SyncOptions& options, const SyncHooks& hooks);

// The ref that holds a remote's notes as last fetched:
// refs/vorl/remotes/<remote>/sessions, with the bytes of the remote's name
// that a ref name may not hold written as %XX.
std::string trackingRef(const std::string& remote);

// The fetch refspec that brings a remote's notes into trackingRef(remote):
// a pattern, so that a remote without notes is no error.
std::string trackingRefspec(const std::string& remote);

// Fails when the fetch fails ("fetch from <remote> failed: <git's reason>")
// or the push is refused ("push to <remote> refused: <git's reason>"); the
// local notes then hold what they held, or the union.
Result<SyncReport> syncNotes(const Repo& repo, const SyncOptions& options, const SyncHooks& hooks);

}  // namespace vorl::gitutil
