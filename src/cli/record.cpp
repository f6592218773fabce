/*
 * Gathers the texts of a session from inline flags, files and an input stream, builds a session
 * from them and ties it to a commit. It optionally redacts and encodes the session, then merges it
 * into the commit's existing note. noteWith holds the merge rule, and recordSession applies it
 * either through the store's update or, for a dry run, by printing the result.
 */
#include "cli/record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace vorl::cli {

namespace {

// Appends what `fd` holds to its end; fails with the read's error number.
Result<std::size_t> readFd(int fd, std::string& out, std::size_t limit) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      // Reading stops once the data passes the limit, so at most one buffer (65536 bytes) beyond
      // it is read. Callers test whether the returned size exceeds the limit; with SIZE_MAX that
      // never happens.
      if (out.size() > limit) return out.size();
    } else if (n == 0) {
      return out.size();
    } else if (errno != EINTR) {
      return fail(std::strerror(errno));
    }
  }
}

}  // namespace

Result<std::string> fileText(const std::string& path) {
  // An empty path yields empty text, not an error.
  if (path.empty()) return std::string();
  // A directory opens fine and only fails on read, so both the open and
  // every read are checked.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail("open " + path + ": " + std::strerror(errno));
  std::string data;
  auto read = readFd(fd.get(), data, SIZE_MAX);
  if (!read) return fail("read " + path + ": " + read.error().message());
  return data;
}

Result<std::string> textFromFlagOrFile(const std::string& inlineText, const std::string& path) {
  // When both are empty, fileText("") returns "", so an absent option reads as empty text.
  if (!inlineText.empty() && !path.empty()) return fail("provide only one of the inline value or its file");
  if (!inlineText.empty()) return inlineText;
  return fileText(path);
}

Result<std::string> readInput(std::istream& in, std::size_t limit, std::string_view what) {
  const auto tooLarge = [&] {
    // The limit is shown in whole MiB: 8388608 bytes prints "8 MiB".
    return fail(std::string(what) + " is larger than " + std::to_string(limit >> 20) + " MiB");
  };
  std::string data;
  // Only the process's own std::cin, compared by address, is read through the descriptor. Any
  // other stream uses the loop below.
  if (&in == &std::cin) {
    auto read = readFd(STDIN_FILENO, data, limit);
    if (!read) return fail("read standard input: " + read.error().message());
    if (*read > limit) return tooLarge();
    return data;
  }
  char buf[65536];
  // A short final chunk makes read fail, but gcount is still above 0, so that tail is appended
  // before the loop ends.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (data.size() > limit) return tooLarge();
  }
  // bad() separates an I/O error from an ordinary end of input.
  if (in.bad()) return fail("read standard input: input/output error");
  return data;
}

session::Session newSession(Texts texts, timeutil::Time at) {
  const auto trimmed = [](std::string& s) { s.resize(text::trimTrailingNewlines(s).size()); };
  session::Session s;
  s.Version = session::SchemaVersion;
  s.Message = std::move(texts.message);
  s.Prompt = std::move(texts.prompt);
  s.Reasoning = std::move(texts.reasoning);
  s.TestOutput = std::move(texts.testOutput);
  s.Feedback = std::move(texts.feedback);
  trimmed(s.TestOutput);
  trimmed(s.Feedback);
  s.Agent = std::move(texts.agent);
  s.Timestamp = at;
  return s;
}

void tieToCommit(session::Session& s, const std::string& commit, store::CommitFacts facts) {
  s.CommitSHA = commit;
  if (s.Message.empty()) s.Message = std::move(facts.subject);
  s.Author = std::move(facts.author);
  s.DiffStat = std::move(facts.diffStat);
}

redact::Findings redactSession(session::Session& s) {
  redact::Findings found;
  // Redaction covers all eight text fields, and their findings are merged into one result.
  for (std::string* field :
       {&s.Message, &s.Prompt, &s.Reasoning, &s.TestOutput, &s.Feedback, &s.Agent, &s.Author, &s.DiffStat}) {
    found.merge(redact::Redact(*field));
  }
  return found;
}

Result<std::optional<std::string>> noteWith(const std::optional<std::string>& current, const session::NoteSession& s) {
  // A missing note, or one holding only whitespace, becomes the session's own text.
  if (!current || text::trimSpace(*current).empty()) return std::optional<std::string>(s.text);
  session::NoteContent note = session::readNote(*current);
  // When the session is already present, nullopt tells the caller that nothing needs writing.
  if (session::addSession(note.sessions, s) == session::AddOutcome::Unchanged) return std::optional<std::string>();
  return std::optional<std::string>(session::writeNote(note));
}

Status recordSession(const store::Store& st, const std::string& commit, const session::NoteSession& s, bool dryRun,
                     std::ostream& out) {
  if (dryRun) {
    auto current = st.read(commit);
    if (!current) return fail(current.error());
    std::optional<std::string> bytes;
    if (*current) bytes = (*current)->bytes();
    auto joined = noteWith(bytes, s);
    if (!joined) return fail(joined.error());
    if (*joined) {
      out << **joined << '\n';
    } else {
      // joined is nullopt only when a non-empty current note exists, so bytes holds a value here
      // and that note is printed unchanged.
      out << text::trimTrailingNewlines(*bytes) << '\n';
    }
  } else {
    // The store passes the commit's current note to the callback, and noteWith decides what gets
    // written.
    auto changed = st.update(commit, [&](const std::optional<std::string>& current) { return noteWith(current, s); });
    if (!changed) return fail(changed.error());
  }
  return {};
}

Result<std::string> encodeNote(session::Session& s, bool redacting, std::string_view command, std::ostream& err) {
  if (redacting) {
    const redact::Findings found = redactSession(s);
    // A summary is written to err only when redaction found something.
    if (!found.empty()) err << "vorl " << command << ": " << found.Summary() << '\n';
  }
  return session::Marshal(s);
}

}  // namespace vorl::cli
