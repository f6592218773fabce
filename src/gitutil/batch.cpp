// Batched note lookups for listings: which of many commits carry a session
// note, and optionally their contents, in two git runs in place of one
// `git notes show` per commit.
//
// `git notes list` reads the notes tree with the same code that `git notes
// show` uses (any fan-out, non-note entries skipped), so its answer of which
// commits are annotated is the one a per-commit lookup would give. What it
// cannot tell is whether each note object can be read: `git cat-file` asks
// that of the notes of the listed commits only, and anything other than a
// blob that is there is left to the per-commit lookup. Both outputs are read
// as they stream, so a large notes tree or a large note is never held
// whole.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/process.hpp"
#include "gitutil/git.hpp"

namespace vorl::gitutil {
namespace {

// Runs `git -C root args...` with `input` on standard input (the null device
// when absent), handing its standard output to `on_out` as it arrives. Fails
// when git cannot start or exits with a non-zero status.
Status runStreaming(const std::string& root, std::vector<std::string> args, std::optional<std::string> input,
                    std::function<void(std::string_view)> on_out) {
  args.insert(args.begin(), {"-C", root});
  proc::Options opts;
  opts.input = std::move(input);
  opts.on_out = std::move(on_out);
  // Whole buffers, not a write per record; messages in the C locale, as for
  // every git child (see launch.hpp).
  opts.env = {"LC_ALL=C", "GIT_FLUSH=0"};
  auto outcome = proc::run("git", args, opts);
  if (!outcome) return fail(outcome.error());
  if (!outcome->ok()) return fail(Error(outcome->status_text()));
  return {};
}

// Splits a stream into lines, handing each complete line (without its line
// feed) to the callback; keeps only the unfinished line between chunks.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view chunk) {
    for (;;) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        partial_ += chunk;
        return;
      }
      if (partial_.empty()) {
        on_line_(chunk.substr(0, nl));
      } else {
        partial_ += chunk.substr(0, nl);
        on_line_(partial_);
        partial_.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
  }
  // Whatever followed the last line feed.
  const std::string& rest() const { return partial_; }

 private:
  std::function<void(std::string_view)> on_line_;
  std::string partial_;
};

// Reads the output of `git cat-file --batch` (or `--batch-check` when
// `with_content` is false): for each object asked for, one header line
// "<name> <type> <size>" or "<name> missing" (or another word), then for
// --batch and a found object its `size` bytes and a line feed. Each answer
// sets the state of its slot; a present note's content goes to the sink
// piece by piece.
class CatFileReader {
 public:
  CatFileReader(const std::vector<std::size_t>& slots, bool with_content, const NoteSink& sink,
                std::vector<NoteState>& states)
      : slots_(slots), with_content_(with_content), sink_(sink), states_(states) {}

  void feed(std::string_view chunk) {
    while (!chunk.empty() && !broken_) {
      switch (phase_) {
        case Phase::Header: {
          const auto nl = chunk.find('\n');
          if (nl == std::string_view::npos) {
            header_ += chunk;
            return;
          }
          header_ += chunk.substr(0, nl);
          chunk.remove_prefix(nl + 1);
          header();
          header_.clear();
          break;
        }
        case Phase::Content: {
          const std::size_t take = std::min<std::size_t>(left_, chunk.size());
          if (keep_) sink_(slots_[next_], chunk.substr(0, take), false);
          left_ -= take;
          chunk.remove_prefix(take);
          if (left_ == 0) phase_ = Phase::Trailer;
          break;
        }
        case Phase::Trailer:
          if (chunk.front() != '\n') {
            broken_ = true;
            return;
          }
          chunk.remove_prefix(1);
          finish();
          phase_ = Phase::Header;
          break;
      }
    }
  }

  // True when every object asked for was answered and the output ended
  // cleanly.
  bool complete() const { return !broken_ && next_ == slots_.size() && phase_ == Phase::Header && header_.empty(); }

 private:
  enum class Phase : std::uint8_t { Header, Content, Trailer };

  void header() {
    if (next_ >= slots_.size()) {
      broken_ = true;
      return;
    }
    // "<name> <type> <size>" for an object that is there; anything else
    // ("<name> missing", "<name> ambiguous") leaves the note to ShowNote.
    std::string_view h = header_;
    const auto sp1 = h.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : h.find(' ', sp1 + 1);
    std::size_t size = 0;
    bool found = sp2 != std::string_view::npos && h.find(' ', sp2 + 1) == std::string_view::npos;
    if (found) {
      const std::string_view digits = h.substr(sp2 + 1);
      found = !digits.empty() && digits.size() <= 18;
      for (const char c : digits) {
        if (c < '0' || c > '9') found = false;
        size = size * 10 + static_cast<std::size_t>(c - '0');
      }
    }
    is_blob_ = found && h.substr(sp1 + 1, sp2 - sp1 - 1) == "blob";
    states_[slots_[next_]] = is_blob_ ? NoteState::Present : NoteState::Unknown;
    if (found && with_content_) {
      keep_ = is_blob_ && sink_ != nullptr;
      left_ = size;
      phase_ = size == 0 ? Phase::Trailer : Phase::Content;
      return;
    }
    ++next_;
  }

  void finish() {
    if (keep_) sink_(slots_[next_], {}, true);
    keep_ = false;
    ++next_;
  }

  const std::vector<std::size_t>& slots_;
  const bool with_content_;
  const NoteSink& sink_;
  std::vector<NoteState>& states_;
  Phase phase_ = Phase::Header;
  std::string header_;
  std::size_t left_ = 0;
  std::size_t next_ = 0;
  bool is_blob_ = false;
  bool keep_ = false;
  bool broken_ = false;
};

}  // namespace

Result<std::vector<NoteState>> Repo::NoteStates(const std::vector<std::string>& shas, const NoteSink& sink) const {
  std::vector<NoteState> states(shas.size(), NoteState::Absent);
  if (shas.empty()) return states;

  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(shas.size());
  for (std::size_t i = 0; i < shas.size(); ++i) index.emplace(shas[i], i);

  // Every annotated object with its note object: "<note> <object>" a line.
  // Only the lines for listed commits are kept.
  std::vector<std::string> note_of(shas.size());
  bool malformed = false;
  LineSplitter lines([&](std::string_view line) {
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0 || line.find(' ', sp + 1) != std::string_view::npos) {
      malformed = true;
      return;
    }
    const auto it = index.find(line.substr(sp + 1));
    if (it == index.end()) return;
    if (!note_of[it->second].empty()) malformed = true;  // one note per object, or it is not understood
    note_of[it->second] = std::string(line.substr(0, sp));
  });
  auto listed = runStreaming(Root, {"notes", "--ref=" + std::string(NotesRef), "list"}, std::nullopt,
                             [&](std::string_view chunk) { lines.feed(chunk); });
  if (!listed) return fail(listed.error());
  if (malformed || !lines.rest().empty()) return fail("git notes list: unexpected output");

  std::string request;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < shas.size(); ++i) {
    if (note_of[i].empty()) continue;
    request += note_of[i];
    request += '\n';
    slots.push_back(i);
  }
  if (slots.empty()) return states;

  const bool with_content = sink != nullptr;
  CatFileReader reader(slots, with_content, sink, states);
  auto read = runStreaming(Root, {"cat-file", with_content ? "--batch" : "--batch-check", "--buffer"},
                           std::move(request), [&](std::string_view chunk) { reader.feed(chunk); });
  if (!read) return fail(read.error());
  if (!reader.complete()) return fail("git cat-file: unexpected output");
  return states;
}

}  // namespace vorl::gitutil
