// Batched note lookups for listings: which of many commits carry a session
// note, and optionally their contents, in one git run in place of one `git
// notes show` per commit.
//
// One `git cat-file --batch-command` run first reads the notes commit, its
// root tree and only those fan-out folders the listed commits fall in, and
// learns from them which note object belongs to each commit; in the same
// run it then asks for those note objects (their types alone when no content
// is wanted). That reading of the tree is trusted only when the tree is laid
// out the plain way git writes it, where a commit's note can be in one place
// only (see NotesTreeRead); any other layout, and any trouble reading it, leaves
// the question to `git notes list`, which reads the tree with the same code
// that `git notes show` uses (any fan-out, non-note entries skipped, notes
// found twice joined), and a second `git cat-file` run. Neither can tell
// whether each note object can be read: anything other than a blob is left
// to the per-commit lookup. Note contents are read as they stream, so a
// large note is never held whole.
#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/ascii.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "gitutil/git.hpp"

namespace vorl::gitutil {
namespace {

// Runs git with `args`, `input` on its standard input and its standard
// output handed to `onOut` as it arrives. Fails when git cannot start or
// exits with a non-zero status.
Status runStreaming(const Repo& repo, const std::vector<std::string>& args, proc::Input input,
                    std::function<void(std::string_view)> onOut) {
  proc::Options opts = repo.options(std::move(input));
  opts.onOut = std::move(onOut);
  auto outcome = proc::run("git", repo.argv(args), opts);
  if (!outcome) return fail(outcome.error());
  if (!outcome->ok()) return fail(Error(outcome->statusText()));
  return {};
}

// The header line that `git cat-file --batch` (and --batch-check, and the
// "contents" and "info" commands of --batch-command) answers each object
// with: "<name> <type> <size>" for an object that is there, anything else
// ("<name> missing", "<name> ambiguous") for one that is not.
struct ObjectHeader {
  std::string_view oid;
  std::string_view type;
  std::size_t size = 0;
};

std::optional<ObjectHeader> parseHeader(std::string_view h) {
  const auto sp1 = h.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : h.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || h.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view digits = h.substr(sp2 + 1);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::size_t size = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  return ObjectHeader{h.substr(0, sp1), h.substr(sp1 + 1, sp2 - sp1 - 1), size};
}

// Splits a stream into lines, handing each complete line (without its line
// feed) to the callback; keeps only the unfinished line between chunks.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> onLine) : onLine_(std::move(onLine)) {}
  void feed(std::string_view chunk) {
    for (;;) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        partial_ += chunk;
        return;
      }
      if (partial_.empty()) {
        onLine_(chunk.substr(0, nl));
      } else {
        partial_ += chunk.substr(0, nl);
        onLine_(partial_);
        partial_.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
  }
  // Whatever followed the last line feed.
  const std::string& rest() const { return partial_; }

 private:
  std::function<void(std::string_view)> onLine_;
  std::string partial_;
};

// Reads the output of `git cat-file --batch` (or `--batch-check` when
// `withContent` is false): for each object asked for, one header line
// "<name> <type> <size>" or "<name> missing" (or another word), then for
// --batch and a found object its `size` bytes and a line feed. Each answer
// sets the state of its slot; a present note's content goes to the sink
// piece by piece.
class CatFileReader {
 public:
  CatFileReader(const std::vector<std::size_t>& slots, bool withContent, const NoteSink& sink,
                std::vector<NoteState>& states)
      : slots_(slots), withContent_(withContent), sink_(sink), states_(states) {}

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
    // An object that is not there leaves the note to ShowNote.
    const auto h = parseHeader(header_);
    isBlob_ = h && h->type == "blob";
    states_[slots_[next_]] = isBlob_ ? NoteState::Present : NoteState::Unknown;
    if (h && withContent_) {
      keep_ = isBlob_ && sink_ != nullptr;
      left_ = h->size;
      phase_ = h->size == 0 ? Phase::Trailer : Phase::Content;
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
  const bool withContent_;
  const NoteSink& sink_;
  std::vector<NoteState>& states_;
  Phase phase_ = Phase::Header;
  std::string header_;
  std::size_t left_ = 0;
  std::size_t next_ = 0;
  bool isBlob_ = false;
  bool keep_ = false;
  bool broken_ = false;
};

// One answer of `git cat-file --batch`: the object's name, type and the
// first bytes of its content when it was found.
struct Answer {
  bool found = false;
  std::string oid;
  std::string type;
  std::string content;
  std::string missing;  // the whole answer line, for an object not found
};

// Reads the answers of `git cat-file --batch-command` to `count` "contents"
// requests, keeping at most `cap(i)` bytes of the content of answer i.
class AnswerReader {
 public:
  AnswerReader(std::size_t count, std::function<std::size_t(std::size_t)> cap) : count_(count), cap_(std::move(cap)) {}

  // Takes what belongs to the answers still expected from the front of
  // `chunk`; returns how many bytes that was.
  std::size_t feed(std::string_view chunk) {
    const std::size_t size = chunk.size();
    while (!chunk.empty() && !broken_ && !done()) {
      if (inHeader_) {
        const auto nl = chunk.find('\n');
        header_ += chunk.substr(0, nl);
        if (nl == std::string_view::npos) return size;
        chunk.remove_prefix(nl + 1);
        header();
        header_.clear();
        continue;
      }
      if (left_ > 0) {
        const std::size_t take = std::min<std::size_t>(left_, chunk.size());
        auto& content = answers_.back().content;
        const std::size_t room = keep_ > content.size() ? keep_ - content.size() : 0;
        content += chunk.substr(0, std::min(room, take));
        left_ -= take;
        chunk.remove_prefix(take);
        continue;
      }
      if (chunk.front() != '\n') {
        broken_ = true;
        break;
      }
      chunk.remove_prefix(1);
      inHeader_ = true;
    }
    return size - chunk.size();
  }

  // Every request answered, each answer whole.
  bool done() const { return !broken_ && answers_.size() == count_ && inHeader_; }
  bool broken() const { return broken_; }
  const std::vector<Answer>& answers() const { return answers_; }

 private:
  void header() {
    if (answers_.size() >= count_) {
      broken_ = true;
      return;
    }
    Answer a;
    const auto h = parseHeader(header_);
    a.found = h.has_value();
    if (!h) {
      a.missing = header_;
    } else {
      a.oid = std::string(h->oid);
      a.type = std::string(h->type);
      keep_ = cap_(answers_.size());
      left_ = h->size;
      inHeader_ = false;  // the content, then a line feed
    }
    answers_.push_back(std::move(a));
  }

  const std::size_t count_;
  const std::function<std::size_t(std::size_t)> cap_;
  std::vector<Answer> answers_;
  std::string header_;
  bool inHeader_ = true;
  std::size_t left_ = 0;
  std::size_t keep_ = 0;
  bool broken_ = false;
};

// What a run of bytes is as hex digits: kLowerHex for digits and a-f only,
// with kUpperHex set when A-F occur too and kNotHex when anything else does.
constexpr std::uint8_t kLowerHex = 0, kUpperHex = 1, kNotHex = 2;

std::uint8_t hexClass(std::string_view s) {
  std::uint8_t cls = kLowerHex;
  for (const char c : s) {
    if (!ascii::isLowerHexDigit(c)) cls |= ascii::hexValue(c) >= 0 ? kUpperHex : kNotHex;
  }
  return cls;
}

bool isLowerHex(std::string_view s) { return hexClass(s) == kLowerHex; }

constexpr char kHexDigits[] = "0123456789abcdef";

// One entry of a tree object; both views point into the tree.
struct TreeEntry {
  std::string_view mode;
  std::string_view name;
  std::string_view raw;  // the object name, in binary
};

std::string toHex(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() * 2);
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

// Splits a tree object ("<mode> <name>\0<raw object name>" after one another)
// into its entries; false when it is not well formed.
bool parseTree(std::string_view tree, std::size_t rawLen, std::vector<TreeEntry>& out) {
  while (!tree.empty()) {
    const auto sp = tree.find(' ');
    const auto nul = tree.find('\0');
    if (sp == std::string_view::npos || nul == std::string_view::npos || sp > nul || nul + 1 + rawLen > tree.size()) {
      return false;
    }
    out.push_back({tree.substr(0, sp), tree.substr(sp + 1, nul - sp - 1), tree.substr(nul + 1, rawLen)});
    tree.remove_prefix(nul + 1 + rawLen);
  }
  return true;
}

bool isFileMode(std::string_view mode) { return mode == "100644" || mode == "100755"; }

// The value of a two-digit lowercase hex name.
std::size_t folderIndex(std::string_view name) {
  const auto digit = [](char c) { return static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  return digit(name[0]) * 16 + digit(name[1]);
}

// Learns which note object belongs to each of the listed commits from the
// notes tree itself, in a dialogue with `git cat-file --batch-command`: the
// notes commit and its root tree first, then, by name, only the fan-out
// folders that the listed commits fall in.
//
// git takes a notes tree entry whose name is as many hex digits (either
// case) as an object name has left at that depth for a note on that object,
// one of two hex digits that is a tree for a fan-out folder, at any depth,
// and anything else for a file that is no note; an object whose note turns
// up in two places gets both, joined. The answer here is trusted only where
// each note can be in one place: a root that holds either only fan-out
// folders or only notes, folders that hold only notes, every note a file,
// all of them named in lowercase, once each. Names that git could never read
// as a note or a folder are passed over, as git passes over them; all else
// (uppercase digits, mixed or deeper fan-out, a two-digit name that is not a
// folder, a damaged tree, a notes ref that is not a commit, a notes ref that
// moved between the first two requests) makes the answer uncertain; so does
// a notes ref whose object is missing. A name that resolves to nothing means
// no notes, as it does for git.
//
// The listed names are sorted once, and each tree's notes (which git writes
// in name order) are matched against them in one pass, so that a page costs
// no bookkeeping for the notes it does not list.
class NotesTreeRead {
 public:
  explicit NotesTreeRead(const std::vector<std::string>& shas) : shas_(shas), noteOf_(shas.size()) {}

  // The first request: the notes commit (only its first line is wanted)
  // and its root tree. Their name is resolved as `git notes` resolves the
  // notes ref's name: the ref of exactly that name, else the first of the
  // other refs git would take it for (a branch "refs/notes/sessions", say).
  // Once one is found no other is looked for (-c
  // core.warnAmbiguousRefs=false), which changes no answer, only warnings.
  static std::string firstRequest() {
    const std::string ref(NotesRef);
    return "contents " + ref + "\ncontents " + ref + "^{tree}\nflush\n";
  }
  static constexpr std::size_t kFirstAnswers = 2;
  static std::size_t answerCap(std::size_t i) { return i == 0 ? std::size_t{256} : SIZE_MAX; }

  // Reads the answers to firstRequest(); on success `request` asks for the
  // folders that are needed, `count` of them (none for a root without
  // folders). False when the answer would not be certain.
  bool readRoot(const std::vector<Answer>& answers, std::string& request, std::size_t& count) {
    const Answer& commit = answers[0];
    const Answer& top = answers[1];
    if (commit.missing == std::string(NotesRef) + " missing" && !top.found) {
      count = 0;  // the name means nothing, so there are no notes
      return true;
    }
    hexLen_ = commit.oid.size();
    if (!commit.found || commit.type != "commit" || !top.found || top.type != "tree" || hexLen_ < 4 ||
        hexLen_ % 2 != 0 || commit.content.compare(0, 5 + hexLen_ + 1, "tree " + top.oid + "\n") != 0) {
      return false;
    }
    for (const auto& sha : shas_) {
      if (sha.size() != hexLen_ || !isLowerHex(sha)) return false;
    }
    order_.resize(shas_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return shas_[a] < shas_[b]; });

    std::vector<TreeEntry> entries;
    if (!parseTree(top.content, hexLen_ / 2, entries)) return false;
    std::string_view folders[256];  // by the folder's two digits, its tree (binary)
    bool anyFolder = false;
    notes_.clear();
    for (const auto& e : entries) {
      const std::uint8_t cls = hexClass(e.name);
      if (e.name.size() == hexLen_ && (cls & kNotHex) == 0) {
        if (cls != kLowerHex || !isFileMode(e.mode)) return false;
        notes_.push_back(e);
      } else if (e.name.size() == 2 && (cls & kNotHex) == 0) {
        if (cls != kLowerHex || e.mode != "40000") return false;
        auto& slot = folders[folderIndex(e.name)];
        if (!slot.empty()) return false;
        slot = e.raw;
        anyFolder = true;
      }
    }
    if (!notes_.empty() && anyFolder) return false;
    if (!match(0, order_.size(), 0)) return false;

    std::size_t next = 0;
    while (next < order_.size()) {
      const std::string_view prefix = std::string_view(shas_[order_[next]]).substr(0, 2);
      const std::size_t from = next;
      while (next < order_.size() && std::string_view(shas_[order_[next]]).substr(0, 2) == prefix) ++next;
      const std::string_view tree = folders[folderIndex(prefix)];
      if (tree.empty()) continue;
      Folder f{from, next, toHex(tree)};
      request += "contents " + f.oid + "\n";
      asked_.push_back(std::move(f));
    }
    request += "flush\n";
    count = asked_.size();
    return true;
  }

  // Reads the answers to the folder request.
  bool readFolders(const std::vector<Answer>& answers) {
    std::vector<TreeEntry> entries;
    for (std::size_t i = 0; i < asked_.size(); ++i) {
      const Answer& a = answers[i];
      const Folder& f = asked_[i];
      if (!a.found || a.type != "tree" || a.oid != f.oid) return false;
      entries.clear();
      if (!parseTree(a.content, hexLen_ / 2, entries)) return false;
      notes_.clear();
      for (const auto& e : entries) {
        const std::uint8_t cls = hexClass(e.name);
        if ((cls & kNotHex) != 0) continue;
        if (e.name.size() == 2) return false;  // deeper fan-out, or a look-alike
        if (e.name.size() != hexLen_ - 2) continue;
        if (cls != kLowerHex || !isFileMode(e.mode)) return false;
        notes_.push_back(e);
      }
      if (!match(f.from, f.to, 2)) return false;
    }
    return true;
  }

  // The note object of each listed commit, "" for one without a note.
  const std::vector<std::string>& noteObjects() const { return noteOf_; }

 private:
  // A fan-out folder asked for: its tree, and the listed names in it
  // (order_[from, to)).
  struct Folder {
    std::size_t from, to;
    std::string oid;
  };

  // Matches the notes of one tree (notes_, named by what follows the first
  // `skip` digits) against the listed names order_[from, to), which all
  // start with those digits. False when a note is named twice.
  bool match(std::size_t from, std::size_t to, std::size_t skip) {
    const auto byName = [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; };
    if (!std::is_sorted(notes_.begin(), notes_.end(), byName)) std::sort(notes_.begin(), notes_.end(), byName);
    if (std::adjacent_find(notes_.begin(), notes_.end(),
                           [](const TreeEntry& a, const TreeEntry& b) { return a.name == b.name; }) != notes_.end()) {
      return false;
    }
    auto note = notes_.begin();
    for (std::size_t i = from; i < to && note != notes_.end(); ++i) {
      const std::string_view rest = std::string_view(shas_[order_[i]]).substr(skip);
      while (note != notes_.end() && note->name < rest) ++note;
      if (note != notes_.end() && note->name == rest) noteOf_[order_[i]] = toHex(note->raw);
    }
    return true;
  }

  const std::vector<std::string>& shas_;
  std::size_t hexLen_ = 0;
  std::vector<std::size_t> order_;   // indexes into shas_, by name
  std::vector<TreeEntry> notes_;     // the notes of the tree being read
  std::vector<Folder> asked_;        // folders asked for, in request order
  std::vector<std::string> noteOf_;  // by index into shas_: the note object, or ""
};

// The note object of each of `shas` as `git notes list` gives it ("" for a
// commit without a note).
Result<std::vector<std::string>> listedNotes(const Repo& repo, const std::vector<std::string>& shas) {
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(shas.size());
  for (std::size_t i = 0; i < shas.size(); ++i) index.emplace(shas[i], i);

  // Every annotated object with its note object: "<note> <object>" a line.
  // Only the lines for listed commits are kept.
  std::vector<std::string> noteOf(shas.size());
  bool malformed = false;
  LineSplitter lines([&](std::string_view line) {
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0 || line.find(' ', sp + 1) != std::string_view::npos) {
      malformed = true;
      return;
    }
    const auto it = index.find(line.substr(sp + 1));
    if (it == index.end()) return;
    if (!noteOf[it->second].empty()) malformed = true;  // one note per object, or it is not understood
    noteOf[it->second] = std::string(line.substr(0, sp));
  });
  auto listed = runStreaming(repo, {"notes", "--ref=" + std::string(NotesRef), "list"}, {},
                             [&](std::string_view chunk) { lines.feed(chunk); });
  if (!listed) return fail(listed.error());
  if (malformed || !lines.rest().empty()) return fail("git notes list: unexpected output");
  return noteOf;
}

// The request for the note objects at `noteOf` of the commits that have
// one, and which commit each answer is for: "contents" (or "info" when only
// the type is wanted) a line for `git cat-file --batch-command`, or plain
// names for --batch.
std::string noteRequest(const std::vector<std::string>& noteOf, const char* command, std::vector<std::size_t>& slots) {
  std::string request;
  for (std::size_t i = 0; i < noteOf.size(); ++i) {
    if (noteOf[i].empty()) continue;
    request += command;
    request += noteOf[i];
    request += '\n';
    slots.push_back(i);
  }
  return request;
}

// The note states of `shas` as `git notes list` and one `git cat-file`
// run give them: for a notes tree that is not read directly.
Result<std::vector<NoteState>> listedStates(const Repo& repo, const std::vector<std::string>& shas,
                                            const NoteSink& sink) {
  std::vector<NoteState> states(shas.size(), NoteState::Absent);
  const bool withContent = sink != nullptr;
  auto listed = listedNotes(repo, shas);
  if (!listed) return fail(listed.error());
  std::vector<std::size_t> slots;
  std::string request = noteRequest(*listed, "", slots);
  if (slots.empty()) return states;
  CatFileReader reader(slots, withContent, sink, states);
  auto read = runStreaming(repo, {"cat-file", withContent ? "--batch" : "--batch-check", "--buffer"},
                           std::move(request), [&](std::string_view chunk) { reader.feed(chunk); });
  if (!read) return fail(read.error());
  if (!reader.complete()) return fail("git cat-file: unexpected output");
  return states;
}

// A batched lookup whose one git run, a `git cat-file --batch-command`
// dialogue, starts before the names to look up are known: its first
// requests (the notes commit and the root of the notes tree) need none of
// them, so git gets going while the caller lists the history. The parts of
// the notes tree these commits need come next, and once their answers are
// in and found certain, in the same run, the note objects they name. A tree
// that cannot be read this way is left to listedStates.
class NoteLookup {
 public:
  NoteLookup(const Repo& repo, const NoteSink& sink)
      : repo_(repo), sink_(sink), notes_(slots_, sink != nullptr, sink_, states_) {
    feed_.write(NotesTreeRead::firstRequest());
    proc::Options opts = repo_.options(&feed_);
    opts.onOut = [this](std::string_view chunk) { read(chunk); };
    const auto args = repo_.argv({"-c", "core.warnAmbiguousRefs=false", "cat-file", "--batch-command", "--buffer"});
    // A run that cannot start is one that gave no answer: the lookup falls
    // back as it would when the dialogue broke off.
    if (auto started = proc::start("git", args, opts)) child_.emplace(std::move(*started));
  }
  NoteLookup(const NoteLookup&) = delete;
  NoteLookup& operator=(const NoteLookup&) = delete;

  // The states of `shas`, which must not be empty. Once only.
  Result<std::vector<NoteState>> finish(const std::vector<std::string>& shas) {
    states_.assign(shas.size(), NoteState::Absent);
    walk_.emplace(shas);
    if (child_) {
      auto run = child_->finish();
      if (phase_ == Phase::Notes) {
        if (!run) return fail(run.error());
        if (!run->ok()) return fail(Error(run->statusText()));
        if (!notes_.complete()) return fail("git cat-file: unexpected output");
        return std::move(states_);
      }
    }
    // The tree could not be read, or is laid out in a way that is left to git.
    return listedStates(repo_, shas, sink_);
  }

 private:
  enum class Phase : std::uint8_t { Top, Folders, Notes, GaveUp };

  void askNotes() {
    phase_ = Phase::Notes;
    feed_.write(noteRequest(walk_->noteObjects(), sink_ != nullptr ? "contents " : "info ", slots_));
    feed_.close();
  }

  void giveUp() {
    phase_ = Phase::GaveUp;
    feed_.close();
  }

  // Takes git's answers as they arrive and asks what they call for next.
  void read(std::string_view chunk) {
    while (phase_ == Phase::Top || phase_ == Phase::Folders) {
      chunk.remove_prefix(trees_->feed(chunk));
      if (trees_->broken()) {
        giveUp();
      } else if (!trees_->done()) {
        return;
      } else if (phase_ == Phase::Folders) {
        if (walk_->readFolders(trees_->answers())) {
          askNotes();
        } else {
          giveUp();
        }
      } else {
        std::string request;
        std::size_t count = 0;
        if (!walk_->readRoot(trees_->answers(), request, count)) {
          giveUp();
        } else if (count == 0) {
          askNotes();
        } else {
          phase_ = Phase::Folders;
          trees_.emplace(count, [](std::size_t) { return SIZE_MAX; });
          feed_.write(request);
        }
      }
    }
    if (phase_ == Phase::Notes) notes_.feed(chunk);
  }

  const Repo& repo_;
  const NoteSink& sink_;
  Phase phase_ = Phase::Top;
  proc::Feed feed_;
  std::optional<NotesTreeRead> walk_;
  std::optional<AnswerReader> trees_{std::in_place, NotesTreeRead::kFirstAnswers, NotesTreeRead::answerCap};
  std::vector<std::size_t> slots_;
  std::vector<NoteState> states_;
  CatFileReader notes_;
  std::optional<proc::Started> child_;  // last: stopped before the rest goes
};

}  // namespace

Result<std::vector<NoteState>> Repo::NoteStates(const std::vector<std::string>& shas, const NoteSink& sink) const {
  if (shas.empty()) return std::vector<NoteState>{};
  NoteLookup lookup(*this, sink);
  return lookup.finish(shas);
}

Result<NotedLog> Repo::logWithNotes(std::int64_t limit, Lookup how, const NoteSink& sink) const {
  return logWithNotes(LogQuery{.limit = limit}, how, sink);
}

Result<NotedLog> Repo::logWithNotes(const LogQuery& query, Lookup how, const NoteSink& sink) const {
  std::optional<NoteLookup> lookup;
  if (how == Lookup::Batched) lookup.emplace(*this, sink);
  auto entries = Log(query);
  if (!entries) return fail(entries.error());
  NotedLog out;
  out.entries = std::move(*entries);
  if (!lookup || out.entries.empty()) return out;
  std::vector<std::string> shas;
  shas.reserve(out.entries.size());
  for (const auto& e : out.entries) shas.push_back(e.SHA);
  if (auto states = lookup->finish(shas)) out.states = std::move(*states);
  return out;
}

Result<std::vector<ListedNote>> Repo::NotesList() const {
  std::vector<ListedNote> out;
  bool malformed = false;
  LineSplitter lines([&](std::string_view line) {
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0 || line.find(' ', sp + 1) != std::string_view::npos) {
      malformed = true;
      return;
    }
    out.push_back({std::string(line.substr(0, sp)), std::string(line.substr(sp + 1))});
  });
  auto listed = runStreaming(*this, {"notes", "--ref=" + std::string(NotesRef), "list"}, {},
                             [&](std::string_view chunk) { lines.feed(chunk); });
  if (!listed) return fail(listed.error());
  if (malformed || !lines.rest().empty()) return fail("git notes list: unexpected output");
  return out;
}

Result<std::vector<NoteState>> Repo::NoteContents(const std::vector<std::string>& notes, const NoteSink& sink) const {
  std::vector<NoteState> states(notes.size(), NoteState::Absent);
  if (notes.empty()) return states;
  std::vector<std::size_t> slots;
  const std::string request = noteRequest(notes, "", slots);
  CatFileReader reader(slots, true, sink, states);
  auto read = runStreaming(*this, {"cat-file", "--batch", "--buffer"}, std::string_view(request),
                           [&](std::string_view chunk) { reader.feed(chunk); });
  if (!read) return fail(read.error());
  if (!reader.complete()) return fail("git cat-file: unexpected output");
  return states;
}

Status Repo::LogWalk(const LogQuery& query, const std::function<bool(LogEntry&& entry)>& take) const {
  // The walk is stopped through a context of its own, which also stops it
  // when the repository's own context is cancelled.
  std::atomic<bool> stop = false;
  bool enough = false;
  proc::Context own;
  own.cancelled = &stop;
  if (ctx != nullptr) own.reserve = ctx->reserve;
  proc::Options opts = options();
  opts.context = &own;
  // git writes its listing in blocks of a few KB; a walk that finds what it
  // wants early reads little of a long history.
  std::string held;
  opts.onOut = [&](std::string_view chunk) {
    if (enough) return;
    if (ctx != nullptr && ctx->cancelled != nullptr && ctx->cancelled->load()) stop = true;
    held.append(chunk);
    std::size_t start = 0;
    for (std::size_t end; (end = held.find('\x1e', start)) != std::string::npos; start = end + 1) {
      for (LogEntry& e : parseLog(std::string_view(held).substr(start, end - start))) {
        if (!take(std::move(e))) {
          enough = true;
          stop = true;
          return;
        }
      }
    }
    held.erase(0, start);
  };
  const std::vector<std::string> args = logArgs(query);
  auto outcome = proc::run("git", argv(args), opts);
  if (enough) return {};
  if (!outcome && outcome.error().is(proc::ErrNotFound)) return fail(ErrGitNotFound);
  if (!outcome || !outcome->ok()) return fail(gitFailure("git " + text::join(args, " "), outcome));
  for (LogEntry& e : parseLog(held)) {
    if (!take(std::move(e))) break;
  }
  return {};
}

}  // namespace vorl::gitutil
