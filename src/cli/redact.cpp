// vorl redact: replace a text in every stored session that holds it with
// the redaction marker, as a new version of each session that takes the
// old one's place on every clone that syncs.
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "cli/record.hpp"
#include "search/matcher.hpp"
#include "session/session.hpp"

namespace vorl::cli {

namespace {

// Replaces every non-empty match in `text` with `marker`; true when there
// was one.
bool replaceAll(std::string& text, const search::Matcher& m, std::string_view marker) {
  std::string out;
  std::size_t kept = 0;
  m.forEach(text, [&](const search::Span& s) {
    if (s.begin == s.end) return true;
    out.append(text, kept, s.begin - kept);
    out += marker;
    kept = s.end;
    return true;
  });
  if (kept == 0 && out.empty()) return false;
  out.append(text, kept, std::string::npos);
  text = std::move(out);
  return true;
}

// The session with the text replaced in each of its text fields (its ids
// and commit name stay); nullopt when it holds no match.
std::optional<session::Session> redacted(session::Session s, const search::Matcher& m, std::string_view marker) {
  bool any = false;
  for (std::string* field :
       {&s.Message, &s.Prompt, &s.Reasoning, &s.TestOutput, &s.Feedback, &s.Agent, &s.Author, &s.DiffStat, &s.Model}) {
    any = replaceAll(*field, m, marker) || any;
  }
  if (!any) return std::nullopt;
  return s;
}

// The note with each session that holds a match replaced, in its place, by
// its redacted version, and the old version recorded as removed; nullopt
// when no session holds a match. `changed` gets how many sessions changed.
Result<std::optional<std::string>> redactNote(const std::string& current, const search::Matcher& m,
                                              std::string_view marker, const std::string& who, const std::string& when,
                                              std::size_t& changed) {
  session::NoteContent note = session::readNote(current);
  changed = 0;
  std::vector<std::string> old;
  for (session::NoteSession& n : note.sessions) {
    auto s = redacted(n.session, m, marker);
    if (!s) continue;
    auto fresh = session::NoteSession::of(std::move(*s));
    if (!fresh) return fail(fresh.error());
    old.push_back(session::contentHash(n.text));
    n = std::move(*fresh);
    ++changed;
  }
  if (changed == 0) return std::optional<std::string>();
  return noteWithout(session::writeNote(note), old, who, when);
}

}  // namespace

int runRedact(const Args& args, const Env& env) {
  FlagSet fs("redact");
  std::string repo, literal, regex;
  bool dryRun = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(literal, "literal", "", "the text to redact, as typed");
  fs.text(regex, "regex", "", "a regular expression (RE2) of the text to redact");
  fs.boolean(dryRun, "dry-run", false, "list the sessions that would change; write nothing");
  if (fs.parse(args, env.err, 1) != ParseResult::Ok) return kExitUsage;
  const Failure failed("redact", env.err);
  if (fs.given("literal") == fs.given("regex"))
    return failed("one of --literal TEXT and --regex RE is required", kExitUsage);
  const bool isRegex = fs.given("regex");
  auto matcher = search::Matcher::make(
      {.text = isRegex ? regex : literal, .regex = isRegex, .caseMode = search::CaseMode::Sensitive});
  if (!matcher) return failed(matcher.error(), kExitUsage);
  const std::string marker = isRegex ? "[REDACTED:regex]" : "[REDACTED:literal]";

  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  store::NoteFilter filter;
  if (!fs.positional().empty()) filter.range = fs.positional().front();

  // The notes that hold a match, found by reading each once.
  std::vector<std::string> commits;
  std::map<std::string, std::size_t> planned;
  const std::string who = st->identity();
  const std::string when = removalTime();
  Status failure;
  auto walked = st->eachNote(filter, [&](const std::string& object, const store::Note& note) {
    std::size_t n = 0;
    auto r = redactNote(note.bytes(), *matcher, marker, who, when, n);
    if (!r) {
      if (failure) failure = fail(r.error());
      return;
    }
    if (n == 0) return;
    commits.push_back(object);
    planned[object] = n;
  });
  if (!walked) return failed(walked.error());
  if (!failure) return failed(failure.error());

  std::size_t sessions = 0;
  if (dryRun) {
    for (const std::string& c : commits) {
      env.out << "would redact " << planned[c] << (planned[c] == 1 ? " session" : " sessions") << " of " << shortSha(c)
              << '\n';
      sessions += planned[c];
    }
    env.out << "would redact " << sessions << (sessions == 1 ? " session" : " sessions") << " on " << commits.size()
            << (commits.size() == 1 ? " commit" : " commits") << '\n';
    return 0;
  }
  // The change may be made more than once (another writer moved the notes
  // meanwhile); what counts is its last making for each commit.
  std::map<std::string, std::size_t> done;
  auto changed = st->updateMany(
      commits,
      [&](const std::string& commit, const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
        done[commit] = 0;
        if (!current) return std::optional<std::string>();
        return redactNote(*current, *matcher, marker, who, when, done[commit]);
      },
      "Notes redacted by 'vorl redact'");
  if (!changed) return failed(changed.error());
  for (const auto& [commit, n] : done) sessions += n;
  env.out << "redacted " << sessions << (sessions == 1 ? " session" : " sessions") << " on " << *changed
          << (*changed == 1 ? " commit" : " commits");
  if (*changed > 0)
    env.out
        << "; vorl sync takes the old versions out of the remote and every clone, vorl purge out of the notes' history";
  env.out << '\n';
  return 0;
}

}  // namespace vorl::cli
