// Where the time of `vorl capture` goes, stage by stage, on one session log:
// the steps the command takes, timed one after the other, each over several
// runs (median in ms).
//
//   capture_stages_bench REPO LOG [runs]
//
// Stages: reading the log (Parse), joining the prompts and texts, the git
// questions the command asks on a second thread while it reads (so they
// cost nothing when reading takes longer), redaction, note encoding
// (Marshal), and the note write (the store's whole safe write with its git
// children). For scale, the last line times git storing the same note as a
// loose object on its own (`git hash-object -w`, at the level the note
// write uses and at git's default level). Every write stores a new note
// (the content varies by a counter), as a capture does.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/record.hpp"
#include "common/process.hpp"
#include "session/session.hpp"
#include "store/store.hpp"
#include "transcript/transcript.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "capture_stages_bench: %s\n", what.c_str());
  std::exit(1);
}

double hashObject(const std::string& repo, const std::string& note) {
  vorl::proc::Options opts;
  opts.input = std::string_view(note);
  auto t0 = Clock::now();
  auto r = vorl::proc::run("git", {"-C", repo, "hash-object", "-w", "--stdin"}, opts);
  double ms = msSince(t0);
  if (!r || !r->ok()) die("git hash-object failed");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: capture_stages_bench REPO LOG [runs]\n");
    return 2;
  }
  const std::string repoDir = argv[1];
  const char* path = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<double> read, join, facts, redaction, encode, write, hash;
  std::size_t noteSize = 0, prompts = 0;
  for (int i = 0; i < runs; ++i) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die(std::string("cannot open ") + path);
    auto t0 = Clock::now();
    auto extract = vorl::transcript::Parse(fd, path);
    read.push_back(msSince(t0));
    ::close(fd);
    if (!extract) die(extract.error().message());
    prompts = extract->Prompts.size();

    t0 = Clock::now();
    vorl::session::Session s;
    s.Version = vorl::session::SchemaVersion;
    s.Prompt = extract->Prompt();
    s.Reasoning = extract->Reasoning(false);
    join.push_back(msSince(t0));

    t0 = Clock::now();
    auto repo = vorl::store::open(repoDir);
    if (!repo) die(repo.error().message());
    auto sha = (*repo)->resolve("HEAD");
    if (!sha) die(sha.error().message());
    vorl::cli::tieToCommit(s, *sha, (*repo)->facts(*sha));
    const bool redact = (*repo)->redacts();
    facts.push_back(msSince(t0));
    s.Agent = "bench-" + std::to_string(i) + "-" + std::to_string(::getpid());
    s.Timestamp = vorl::timeutil::Time::nowLocal();

    t0 = Clock::now();
    if (redact) vorl::cli::redactSession(s);
    redaction.push_back(msSince(t0));

    t0 = Clock::now();
    auto note = vorl::session::Marshal(s);
    encode.push_back(msSince(t0));
    if (!note) die(note.error().message());
    noteSize = note->size();

    t0 = Clock::now();
    if (auto ok = (*repo)->write(*sha, *note); !ok) die(ok.error().message());
    write.push_back(msSince(t0));

    // A note git has not stored yet, so that the object is really written.
    hash.push_back(hashObject((*repo)->root(), *note + "again" + std::to_string(i)));
  }
  std::printf("   %s: %zu prompts, note %.1f MB, medians of %d runs (ms):\n", path, prompts, noteSize / 1e6, runs);
  std::printf(
      "   read %.0f | join %.0f | git questions %.0f (beside reading) | redact %.0f | encode %.0f | "
      "note write %.0f\n",
      median(read), median(join), median(facts), median(redaction), median(encode), median(write));
  std::printf("   git hash-object -w of the note alone: %.0f ms\n", median(hash));
  return 0;
}
