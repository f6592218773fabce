/*
 * Checks readPushStatus against `git push --porcelain` output: each case gives the standard output
 * and error of one push of refs/notes/sessions, with the kind and the one-line reason expected,
 * and a second test finds the ref by its remote side alone.
 */
#include "gitutil/push_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl::gitutil {
namespace {

using Kind = PushStatus::Kind;

// What git 2.39 printed for a push of refs/notes/sessions in each situation,
// and lines in the shape other servers use.
TEST(ReadPushStatus, Outcomes) {
  // Each block starts with a "To" line, whose second character is no tab, so it is never taken for
  // a ref's line.
  const std::string to = "To /srv/team.git\n";
  // The source and destination of the ref's line and the tab before its summary; each case puts
  // the flag and its own tab in front.
  const std::string notes = "refs/notes/sessions:refs/notes/sessions\t";
  struct Case {
    const char* name;
    std::string out, err;
    Kind kind;
    std::string reason;
  };
  // In the two "failed to update ref" cases only the "remote:" lines decide: "cannot lock ref"
  // there makes the push Moved, while "unable to write file" leaves it Refused. Trailing spaces
  // after each message are trimmed, and an empty "remote:" line adds nothing to the reason.
  const std::vector<Case> cases = {
      {"fast-forward", to + " \t" + notes + "ac045d8..fd5ae2e\nDone\n", "", Kind::Updated, ""},
      {"created", to + "*\t" + notes + "[new reference]\nDone\n", "", Kind::Updated, ""},
      {"forced with a lease", to + "+\t" + notes + "ac045d8...fd5ae2e (forced update)\nDone\n", "", Kind::Updated, ""},
      {"up to date", to + "=\t" + notes + "[up to date]\nDone\n", "", Kind::UpToDate, ""},
      {"fetch first", to + "!\t" + notes + "[rejected] (fetch first)\nDone\n",
       "error: failed to push some refs to '/srv/team.git'\nhint: Updates were rejected\n", Kind::Moved,
       "[rejected] (fetch first)"},
      {"non-fast-forward", to + "!\t" + notes + "[rejected] (non-fast-forward)\nDone\n", "", Kind::Moved,
       "[rejected] (non-fast-forward)"},
      {"lease broken", to + "!\t" + notes + "[rejected] (stale info)\nDone\n", "", Kind::Moved,
       "[rejected] (stale info)"},
      {"server lost the race",
       to + "!\t" + notes + "[remote rejected] (cannot lock ref 'refs/notes/sessions': is at 1a but expected 2b)\n", "",
       Kind::Moved, "[remote rejected] (cannot lock ref 'refs/notes/sessions': is at 1a but expected 2b)"},
      {"server lost the race, said in its messages",
       to + "!\t" + notes + "[remote rejected] (failed to update ref)\nDone\n",
       "remote: error: cannot lock ref 'refs/notes/sessions': is at 42fa but expected 46a9        \n"
       "error: failed to push some refs to '/srv/team.git'\n",
       Kind::Moved,
       "[remote rejected] (failed to update ref): error: cannot lock ref 'refs/notes/sessions': is at 42fa but "
       "expected 46a9"},
      {"server failed to update", to + "!\t" + notes + "[remote rejected] (failed to update ref)\nDone\n",
       "remote: error: unable to write file\n", Kind::Refused,
       "[remote rejected] (failed to update ref): error: unable to write file"},
      {"old value", to + "!\t" + notes + "[remote rejected] (incorrect old value provided)\r\nDone\r\n", "",
       Kind::Moved, "[remote rejected] (incorrect old value provided)"},
      {"hook", to + "!\t" + notes + "[remote rejected] (pre-receive hook declined)\nDone\n",
       "remote: notes are frozen        \nremote: \nremote: ask the admin\n"
       "error: failed to push some refs to '/srv/team.git'\n",
       Kind::Refused, "[remote rejected] (pre-receive hook declined): notes are frozen; ask the admin"},
      {"permissions", to + "!\t" + notes + "[remote rejected] (permission denied)\nDone\n", "", Kind::Refused,
       "[remote rejected] (permission denied)"},
      {"a rejection that is not a race", to + "!\t" + notes + "[rejected] (already exists)\nDone\n", "", Kind::Refused,
       "[rejected] (already exists)"},
      {"remote failure", to + "!\t" + notes + "[remote failure] (remote failed to report status)\nDone\n", "",
       Kind::Refused, "[remote failure] (remote failed to report status)"},
      {"unreachable", "",
       "fatal: '/gone.git' does not appear to be a git repository\nfatal: Could not read from remote repository.\n\n"
       "Please make sure you have the correct access rights\nand the repository exists.\n",
       Kind::Refused,
       "fatal: '/gone.git' does not appear to be a git repository fatal: Could not read from remote repository."},
      {"another ref's line only", to + "!\trefs/heads/main:refs/heads/main\t[rejected] (fetch first)\nDone\n",
       "error: src refspec x does not match any\n", Kind::Refused, "error: src refspec x does not match any"},
      {"nothing at all", "", "", Kind::Refused, "git push reported nothing for refs/notes/sessions"},
  };
  // Every case asks for the same ref, so the case whose only line names refs/heads/main counts as
  // no line found: the kind stays Refused and the reason comes from the error output, or from a
  // fixed message when that output is empty too.
  for (const Case& c : cases) {
    const PushStatus st = readPushStatus(c.out, c.err, "refs/notes/sessions");
    EXPECT_EQ(st.kind, c.kind) << c.name;
    EXPECT_EQ(st.reason, c.reason) << c.name;
  }
}

// The ref is found by its remote name, whatever the local side was called.
TEST(ReadPushStatus, MatchesTheRemoteRef) {
  // The first line's local side is refs/notes/sessions but its remote side is not, so it is passed
  // over; the second names the ref after its colon, and its "(fetch first)" makes the result
  // Moved.
  const PushStatus st = readPushStatus(
      "=\trefs/notes/sessions:refs/notes/other\t[up to date]\n"
      "!\t5d41402abc4b2a76b9719d911017c592:refs/notes/sessions\t[rejected] (fetch first)\n",
      "", "refs/notes/sessions");
  EXPECT_EQ(st.kind, Kind::Moved);
}

}  // namespace
}  // namespace vorl::gitutil
