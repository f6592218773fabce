// vorl doctor: whether this repository is set up to record and share
// sessions, one line a finding, each with the command that fixes it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "common/text.hpp"
#include "json/writer.hpp"
#include "session/session.hpp"

namespace vorl::cli {

namespace {

// One line of the report.
struct Finding {
  // Becomes the "check" key of the JSON output; the text output leaves it out.
  std::string check;  // what was looked at: "init", "refspec", "hooks", ...
  // Counts toward the "things need doing" tally and the failing exit status, and outranks note in
  // both outputs: status is "fix" when this is set, else "note" when note is set, else "ok".
  bool needsDoing = false;
  bool note = false;  // told for the record; nothing needs doing
  std::string message;
  std::string fix;  // the command that fixes it; "" when there is none
};

// The singular form is used only for exactly one: counted(1, "session", "sessions") is "1
// session", and counted(0, ...) is "0 sessions".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Whether the file names `vorl capture` (a hook command).
bool runsCapture(const std::filesystem::path& file) {
  // A file that cannot be opened, such as an absent one, counts as not running capture. The match
  // is a plain substring search over the whole file, so the text anywhere in it counts.
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return text.find("vorl capture") != std::string::npos;
}

// The agents' settings files that hold hook commands, in the repository
// and in the user's home, where each agent reads them.
struct Agent {
  // The inRepo paths are joined to the repository root and the inHome paths to $HOME; one agent
  // can list several files in each place.
  std::string_view name;
  std::vector<std::string_view> inRepo;
  std::vector<std::string_view> inHome;
};

// Built once, on the first call, and shared by every later call.
const std::vector<Agent>& agents() {
  static const std::vector<Agent> kAgents = {
      {"Claude Code", {".claude/settings.json", ".claude/settings.local.json"}, {".claude/settings.json"}},
      {"Codex CLI", {".codex/hooks.json"}, {".codex/hooks.json"}},
      {"Gemini CLI", {".gemini/settings.json"}, {".gemini/settings.json"}},
  };
  return kAgents;
}

Finding hooksFinding(const std::string& root) {
  // When HOME is unset or empty, the files in the home directory are skipped and only the
  // repository's files are looked at.
  const char* home = std::getenv("HOME");
  std::vector<std::string> wired;
  for (const Agent& a : agents()) {
    std::vector<std::string> where;
    for (const std::string_view f : a.inRepo) {
      if (runsCapture(std::filesystem::path(root) / f)) where.emplace_back(f);
    }
    for (const std::string_view f : a.inHome) {
      if (home != nullptr && *home != '\0' && runsCapture(std::filesystem::path(home) / f)) {
        where.push_back("~/" + std::string(f));
      }
    }
    // For example, a hook in both Claude Code files gives "Claude Code (.claude/settings.json,
    // ~/.claude/settings.json)".
    if (!where.empty()) wired.push_back(std::string(a.name) + " (" + text::join(where, ", ") + ")");
  }
  // Having no hook is only a note: it never raises the exit status, but it still offers the way to
  // add one.
  if (wired.empty()) {
    return {"hooks", false, true,
            "no Claude Code, Codex CLI or Gemini CLI hook runs vorl capture: sessions are recorded by vorl commit "
            "and vorl capture by hand",
            "add a hook whose command is \"vorl capture\" (README: vorl capture)"};
  }
  return {"hooks", false, false, "agent hooks run vorl capture: " + text::join(wired, ", "), ""};
}

// With the default remote the command stays bare; any other remote is appended shell-quoted, so
// that the printed command can be pasted as it is.
std::string withRemote(std::string command, const std::string& remote) {
  if (remote != "origin") command += " --remote " + text::shellQuote(remote);
  return command;
}

}  // namespace

int runDoctor(const Args& args, const Env& env) {
  FlagSet fs("doctor");
  std::string repo, remote;
  bool asJSON = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(remote, "remote", "origin", "remote that sessions are shared with");
  fs.boolean(asJSON, "json", false, "print the findings as one JSON object");
  // Any positional argument is a usage error here.
  if (fs.parse(args, env.err, kNoPositional) != ParseResult::Ok) return kExitUsage;

  const Failure failed("doctor", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  std::vector<Finding> found;

  // Set-up: the hook that keeps notes through rewrites, and the fetch
  // refspecs.
  auto setup = st->setupState(remote);
  // A failure here ends the command before anything is printed, so a partial report is never
  // shown.
  if (!setup) return failed(setup.error());
  const std::string init = withRemote("vorl init", remote);
  // The branches are tried in order. A missing post-rewrite hook is reported first, whatever the
  // remote's state. Next comes a remote that exists but lacks the notes refspec. A remote that
  // does not exist is reported as ok. Only then is the set-up complete.
  if (!setup->hook) {
    found.push_back({"init", true, false,
                     "init has not run here: no post-rewrite hook keeps sessions through amend and rebase (" +
                         setup->hookPath + ")",
                     init});
  } else if (setup->remoteExists && !setup->refspecSet) {
    found.push_back({"init", true, false,
                     "init has not run for " + text::quote(remote) + ": its fetches do not bring the remote's notes (" +
                         setup->refspec + ")",
                     init});
  } else if (!setup->remoteExists) {
    found.push_back({"init", false, false, "init ran; there is no remote " + text::quote(remote) + " yet", ""});
  } else {
    found.push_back(
        {"init", false, false, "init ran: " + text::quote(remote) + " fetches notes with " + setup->refspec, ""});
  }
  auto overwriting = st->overwritingRefspecs();
  if (!overwriting) return failed(overwriting.error());
  // Each overwriting refspec gets its own finding, with the fix that refspecFix builds for it.
  for (const store::OverwritingRefspec& r : *overwriting) {
    found.push_back({"refspec", true, false,
                     "the fetch refspec " + r.refspec + " of " + text::quote(r.remote) + " in " + r.file +
                         " replaces local sessions on every fetch",
                     refspecFix(r)});
  }

  found.push_back(hooksFinding(st->root()));
  if (st->redacts()) {
    found.push_back({"redaction", false, false, "redaction is on: secrets are replaced before a note is written", ""});
  } else {
    found.push_back({"redaction", true, false, "redaction is off (vorl.redact false): secrets are stored as typed",
                     "git config --unset-all vorl.redact"});
  }

  // Sharing: the local notes against the remote's as last fetched.
  const std::string sync = withRemote("vorl sync", remote);
  // The sharing check needs the remote, so it is skipped entirely when the remote does not exist.
  if (setup->remoteExists) {
    auto d = st->divergence(remote);
    if (!d) return failed(d.error());
    // Notes that were never fetched and sit only locally get their own message. Any other ahead or
    // behind count gets the general one, in which only ahead goes through counted, so it reads "2
    // sessions ahead ..., 1 behind".
    if (!setup->fetched && d->ahead > 0) {
      found.push_back({"sync", true, false,
                       counted(d->ahead, "session", "sessions") + " never shared: the notes were never synced with " +
                           text::quote(remote),
                       sync});
    } else if (d->ahead > 0 || d->behind > 0) {
      found.push_back({"sync", true, false,
                       counted(d->ahead, "session", "sessions") + " ahead of " + text::quote(remote) + ", " +
                           std::to_string(d->behind) + " behind (as last fetched)",
                       sync});
    } else {
      found.push_back(
          {"sync", false, false, "the notes are in step with " + text::quote(remote) + " as last fetched", ""});
    }
  }

  // Every note: those that do not decode, and those on commits no branch
  // reaches.
  std::vector<std::string> objects;
  std::vector<Finding> malformed;
  // Records every annotated object for the reachability check below, and keeps the decode problems
  // apart so that they are reported after the unreachable notes.
  auto walked = st->eachNote({}, [&](const std::string& object, const store::Note& note) {
    objects.push_back(object);
    const session::NoteContent content = note.content();
    if (!content.problem) return;
    malformed.push_back({"note", true, false,
                         "the note of " + shortSha(object) + " does not decode (" + content.problem->message() + ")",
                         "git notes --ref=" + std::string(store::NotesRef) + " edit " + object});
  });
  if (!walked) return failed(walked.error());
  auto off = st->offBranch(objects);
  if (!off) return failed(off.error());
  for (const std::string& object : *off) {
    const std::string at = shortSha(object);
    // If the object still resolves, the commit exists but no branch reaches it, and the fix
    // carries its note onto HEAD's history. Otherwise the commit is gone from this repository, and
    // only a clone that holds it can carry the note.
    if (st->resolve(object)) {
      found.push_back({"unreachable", true, false, "the note of " + at + " is on a commit that no branch reaches",
                       "vorl carry " + at + "~1.." + at + " --pair " + at + "..HEAD"});
    } else {
      found.push_back({"unreachable", true, false,
                       "the note of " + at + " is on a commit this repository no longer holds",
                       "vorl carry from a clone that holds " + at});
    }
  }
  found.insert(found.end(), malformed.begin(), malformed.end());

  // This single tally drives the JSON "ok" value, the closing line and the exit status.
  std::size_t needs = 0;
  for (const Finding& f : found) needs += f.needsDoing ? 1 : 0;
  if (asJSON) {
    json::Builder b;
    b.beginObject().key("ok").boolean(needs == 0).key("findings").beginArray();
    for (const Finding& f : found) {
      b.beginObject().key("check").string(f.check);
      b.key("status").string(f.needsDoing ? "fix" : f.note ? "note" : "ok");
      b.key("message").string(text::toValidUtf8(f.message));
      if (!f.fix.empty()) b.key("fix").string(text::toValidUtf8(f.fix));
      b.endObject();
    }
    b.endArray().endObject();
    env.out << b.text() << '\n';
  } else {
    for (const Finding& f : found) {
      // Each status word is padded to six characters, so the messages line up. A fix is introduced
      // by "; run: ", while a note's suggestion gets a plain "; ".
      env.out << (f.needsDoing ? "fix   " : f.note ? "note  " : "ok    ") << text::toValidUtf8(f.message);
      if (!f.fix.empty()) env.out << (f.needsDoing ? "; run: " : "; ") << text::toValidUtf8(f.fix);
      env.out << '\n';
    }
    env.out << (needs == 0 ? std::string("all is well") : counted(needs, "thing needs", "things need") + " doing")
            << '\n';
  }
  // A failing status whenever anything needs doing lets scripts check the result without parsing
  // the report.
  return needs == 0 ? 0 : kExitFailure;
}

}  // namespace vorl::cli
