/*
 * Reads and writes a git notes ref by running the git command-line tool. Reading goes from
 * currentNotes, which resolves the ref to a commit name or empty, to readNotesTree, which maps
 * each annotated object's hex name to its note blob and path, and then to readBlobs, which streams
 * note texts through a single cat-file batch process. Writing builds a fast-import stream:
 * commitNote and commitNotes return the new commit's name and leave every ref where it was.
 * updateNotes chains these inside repo.EditNotes, whose callback gets the old notes commit and
 * returns the commit to use next.
 */
#include "gitutil/notes_tree.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace vorl::gitutil {
namespace {

// Splits NUL-terminated records, calling f(record) for each.
template <class F>
void eachRecord(std::string_view s, char end, F f) {
  // An empty input never calls f, and a trailing separator yields no empty last record: both
  // "a\0b" and "a\0b\0" give exactly f("a") then f("b").
  while (!s.empty()) {
    const std::size_t at = s.find(end);
    f(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
}

// Returns git's standard output. A missing git binary becomes ErrGitNotFound; any other failure or
// unsuccessful exit is reported through gitFailure with the full command line.
Result<std::string> runGit(const Repo& repo, const std::vector<std::string>& args, proc::Input input = {},
                           const std::vector<std::string>& env = {}) {
  proc::Options opts = repo.options(std::move(input));
  // Extra environment entries are appended after those the repo's options already carry.
  opts.env.insert(opts.env.end(), env.begin(), env.end());
  auto outcome = proc::run("git", repo.argv(args), opts);
  if (!outcome && outcome.error().is(proc::ErrNotFound)) return fail(ErrGitNotFound);
  if (!outcome || !outcome->ok()) return fail(gitFailure("git " + text::join(args, " "), outcome));
  return std::move(outcome->out);
}

// A directory of its own under the system's temporary directory, removed
// with what it holds when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    // mkdtemp fills in the XXXXXX in place; /tmp is the fallback when the system temporary
    // directory cannot be found.
    std::string templ = (std::filesystem::temp_directory_path(ec) / "vorl-notes-XXXXXX").string();
    if (ec) templ = "/tmp/vorl-notes-XXXXXX";
    // If mkdtemp fails, path_ stays empty, so path() returns an empty string and the destructor
    // removes nothing.
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// Slashes from fan-out folders are dropped, any character that is not a lowercase hex digit
// rejects the path, and only 40 or 64 digits are accepted: "ab/cdef…" (40 digits) gives "abcdef…",
// while "ab/cd" gives an empty string.
std::string noteObject(std::string_view path) {
  std::string name;
  name.reserve(64);
  for (char c : path) {
    if (c == '/') continue;
    if (!ascii::isLowerHexDigit(c)) return {};
    name.push_back(c);
  }
  return name.size() == 40 || name.size() == 64 ? name : std::string();
}

Result<std::string> currentNotes(const Repo& repo) {
  auto read = repo.launch({"rev-parse", "-q", "--verify", std::string(NotesRef) + "^{commit}"});
  // Exit code 1 from a quiet verify is taken to mean no notes commit yet and yields an empty name;
  // any other nonzero code is an error.
  if (!read || (read->exitCode != 0 && read->exitCode != 1)) return fail(gitFailure("git rev-parse", read));
  return read->exitCode == 0 ? std::string(text::trimSpace(read->out)) : std::string();
}

Result<NotesTree> readNotesTree(const Repo& repo, const std::string& notes) {
  NotesTree tree;
  // An empty notes name is an empty tree, with no git run.
  if (notes.empty()) return tree;
  auto out = runGit(repo, {"ls-tree", "-r", "-z", "--full-tree", notes});
  if (!out) return fail(out.error());
  // "<mode> <type> <name>\t<path>"
  eachRecord(*out, '\0', [&](std::string_view rec) {
    const std::size_t tab = rec.find('\t');
    if (tab == std::string_view::npos) return;
    const std::string_view meta = rec.substr(0, tab), path = rec.substr(tab + 1);
    const std::size_t sp1 = meta.find(' '), sp2 = meta.rfind(' ');
    // meta is "<mode> blob <hash>", split at its first and last spaces; entries whose type is not
    // blob are skipped.
    if (sp1 == std::string_view::npos || sp2 == sp1 || meta.substr(sp1 + 1, sp2 - sp1 - 1) != "blob") return;
    std::string object = noteObject(path);
    if (object.empty()) return;
    // If two paths name the same object, the later record replaces the earlier one.
    tree[std::move(object)] = TreeNote{std::string(meta.substr(sp2 + 1)), std::string(path)};
  });
  return tree;
}

Result<std::vector<NotesDelta>> diffNotes(const Repo& repo, const std::string& a, const std::string& b) {
  std::map<std::string, NotesDelta> by;
  // With one side empty, each note of the other side becomes a pure addition or deletion; with
  // both empty the tree read is empty and so is the result.
  if (a.empty() || b.empty()) {
    // Every note of the other side is a difference.
    auto tree = readNotesTree(repo, a.empty() ? b : a);
    if (!tree) return fail(tree.error());
    for (auto& [object, note] : *tree) {
      NotesDelta& d = by[object];
      d.object = object;
      (a.empty() ? d.b : d.a) = note;
    }
  } else {
    auto out = runGit(repo, {"diff-tree", "-r", "-z", "--no-renames", a, b});
    if (!out) return fail(out.error());
    // ":<mode a> <mode b> <blob a> <blob b> <status>" NUL "<path>" NUL
    std::string_view rest = *out;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\0');
      // Each entry is a meta record followed by one path record, since --no-renames keeps every
      // entry to a single path.
      if (end == std::string_view::npos) break;
      std::string_view meta = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      const std::size_t pend = rest.find('\0');
      const std::string_view path = rest.substr(0, pend);
      rest.remove_prefix(pend == std::string_view::npos ? rest.size() : pend + 1);
      if (meta.starts_with(':')) meta.remove_prefix(1);
      std::string_view f[5];
      std::size_t n = 0;
      while (n < 5 && !meta.empty()) {
        const std::size_t sp = meta.find(' ');
        f[n++] = meta.substr(0, sp);
        meta.remove_prefix(sp == std::string_view::npos ? meta.size() : sp + 1);
      }
      // A meta record with fewer than five fields, or with no status, is skipped.
      if (n < 5 || f[4].empty()) continue;
      std::string object = noteObject(path);
      if (object.empty()) continue;
      // Deltas are keyed by object, so a note deleted at "abcd…" and added at "ab/cd…" merges into
      // one delta holding both sides.
      NotesDelta& d = by[object];
      d.object = std::move(object);
      const char status = f[4][0];
      // Mode 000000 marks the side with no blob; D fills only a, A only b, and M or T both.
      if ((status == 'M' || status == 'D' || status == 'T') && f[0] != "000000") {
        d.a = TreeNote{std::string(f[2]), std::string(path)};
      }
      if ((status == 'M' || status == 'A' || status == 'T') && f[1] != "000000") {
        d.b = TreeNote{std::string(f[3]), std::string(path)};
      }
    }
  }
  std::vector<NotesDelta> out;
  out.reserve(by.size());
  for (auto& [object, d] : by) {
    // Both sides with the same blob means only the path changed, so no delta is reported.
    if (d.a && d.b && d.a->blob == d.b->blob) continue;  // moved, not changed
    out.push_back(std::move(d));
  }
  return out;
}

// Contents come back in the order of blobs; an unknown object produces a "missing" header, which
// fails the check below.
Result<std::vector<std::string>> readBlobs(const Repo& repo, const std::vector<std::string>& blobs) {
  std::vector<std::string> out;
  if (blobs.empty()) return out;
  std::string request;
  for (const std::string& b : blobs) request += b + "\n";
  // "<name> <type> <size>\n<content>\n", or "<name> missing\n". Each blob is
  // read into a string of its own size as it arrives: a large note is never
  // copied, nor held twice while the answer grows.
  out.reserve(blobs.size());
  std::string head;           // the header line being read
  std::size_t want = 0;       // content bytes still to come
  bool inContent = false;
  bool trailer = false;       // the line feed after a content is still to come
  std::optional<Error> problem;
  proc::Options opts = repo.options(proc::Input(std::move(request)));
  opts.onOut = [&](std::string_view chunk) {
    // A state machine that survives chunk boundaries: header text gathers in head until a line
    // feed, then exactly want content bytes go into the newest string, then one trailing line feed
    // is dropped.
    while (!chunk.empty() && !problem) {
      if (trailer) {
        chunk.remove_prefix(1);
        trailer = false;
        continue;
      }
      if (inContent) {
        const std::size_t take = std::min(want, chunk.size());
        out.back().append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        want -= take;
        if (want == 0) {
          inContent = false;
          trailer = true;
        }
        continue;
      }
      const std::size_t nl = chunk.find('\n');
      head.append(chunk.substr(0, nl));
      if (nl == std::string_view::npos) return;
      chunk.remove_prefix(nl + 1);
      const std::size_t index = out.size();
      const std::size_t sp = head.rfind(' ');
      std::size_t size = 0;
      const char* const last = head.data() + head.size();
      // The header must start with the requested name followed by " blob ", and everything after
      // its last space must parse as the size: "<hash> blob 12" gives size 12, then 12 content
      // bytes and one line feed.
      if (index >= blobs.size() || !head.starts_with(blobs[index] + " blob ") ||
          std::from_chars(head.data() + sp + 1, last, size).ptr != last) {
        problem = Error("git cat-file: cannot read the note object " +
                        (index < blobs.size() ? blobs[index] : std::string()) + ": " + head);
        return;
      }
      head.clear();
      out.emplace_back().reserve(size);
      want = size;
      inContent = size > 0;
      // An empty blob has no content bytes, so only its trailing line feed remains.
      trailer = size == 0;
    }
  };
  auto outcome = proc::run("git", repo.argv({"cat-file", "--batch", "--buffer"}), opts);
  if (!outcome && outcome.error().is(proc::ErrNotFound)) return fail(ErrGitNotFound);
  if (!outcome || !outcome->ok()) return fail(gitFailure("git cat-file --batch --buffer", outcome));
  if (problem) return fail(*problem);
  // Output that ends early: cut is the blob whose content was partly read if one was, otherwise
  // the first blob with no header.
  if (out.size() != blobs.size() || inContent || trailer) {
    const std::size_t cut = inContent || trailer ? out.size() - 1 : out.size();
    return fail("git cat-file: the note object " + blobs[cut] + " was cut short");
  }
  return out;
}

// folders must be sorted for the binary search. With folders {"ab", "ab/cd"}, object "abcdef…"
// goes to "ab/cd/ef…"; the first two digits always get a folder once folders is non-empty.
std::string placeNote(const std::string& object, const std::vector<std::string>& folders) {
  // A tree with fan-out folders gets the note in the folder of its first two
  // digits, new or not; deeper only where the tree has deeper folders.
  if (folders.empty() || object.size() <= 2) return object;
  std::string path = object.substr(0, 2) + "/";
  std::size_t used = 2;
  while (object.size() - used > 2) {
    const std::string folder = path + object.substr(used, 2);
    if (!std::binary_search(folders.begin(), folders.end(), folder)) break;
    path = folder + "/";
    used += 2;
  }
  return path + object.substr(used);
}

namespace {

// fast-import builds every commit on a branch; this one is reset before
// the run ends, so that no ref is ever written: the commit is named by the
// run's output, and the notes ref moved to it by the caller.
constexpr std::string_view kImportBranch = "refs/vorl/import";

// The stream's lines before a commit's file changes.
std::string commitHeader(std::string_view ident, std::string_view message, const std::string& base) {
  // mark :1 lets import() ask for this commit's name; the data length is counted in bytes, and
  // from makes base the parent.
  std::string h =
      "commit " + std::string(kImportBranch) + "\nmark :1\ncommitter " + std::string(text::trimSpace(ident)) + "\n";
  h += "data " + std::to_string(message.size()) + "\n";
  h += message;
  h += "\n";
  if (!base.empty()) h += "from " + base + "\n";
  return h;
}

// Ends the stream, runs it and returns the commit it made.
Result<std::string> import(const Repo& repo, std::string stream) {
  // get-mark prints the commit's name, which is the output returned; reset without a from drops
  // the branch before the run ends, and done lets fast-import reject a cut-off stream.
  stream += "\nget-mark :1\nreset " + std::string(kImportBranch) + "\n\ndone\n";
  auto out = runGit(repo, {"fast-import", "--quiet", "--done"}, std::move(stream));
  if (!out) return fail(out.error());
  const std::string commit(text::trimSpace(*out));
  if (commit.empty()) return fail("git fast-import: did not name the notes commit it made");
  return commit;
}

}  // namespace

Result<std::string> commitNote(const Repo& repo, const std::string& base, const std::string& object,
                               std::string_view content, std::string_view message) {
  // The committer identity line comes from git's own configuration and environment.
  auto ident = runGit(repo, {"var", "GIT_COMMITTER_IDENT"});
  if (!ident) return fail(ident.error());
  std::string stream = commitHeader(*ident, message, base);
  stream.reserve(stream.size() + content.size() + 128);
  // The N command adds a note for object itself, leaving its path in the tree to fast-import.
  stream += "N inline " + object + "\ndata " + std::to_string(content.size()) + "\n";
  stream += content;
  stream += '\n';
  return import(repo, std::move(stream));
}

Result<std::string> commitNotes(const Repo& repo, const std::string& base, const std::vector<NoteWrite>& writes,
                                const std::vector<std::string>& merged, const std::string& message,
                                const std::vector<std::string>* known) {
  auto ident = runGit(repo, {"var", "GIT_COMMITTER_IDENT"});
  if (!ident) return fail(ident.error());
  std::vector<std::string> folders;
  // The base's folders are listed only when some write has no path of its own.
  const bool placing = std::any_of(writes.begin(), writes.end(), [](const NoteWrite& w) { return w.path.empty(); });
  if (known != nullptr) {
    // A given folder list is used as is and must already be sorted for placeNote.
    folders = *known;
  } else if (!base.empty() && placing) {
    // -d with -r lists every folder at any depth, and is sorted here for placeNote's binary
    // search.
    auto dirs = runGit(repo, {"ls-tree", "-r", "-d", "-z", "--name-only", "--full-tree", base});
    if (!dirs) return fail(dirs.error());
    eachRecord(*dirs, '\0', [&](std::string_view d) {
      if (!d.empty()) folders.emplace_back(d);
    });
    std::sort(folders.begin(), folders.end());
  }

  std::size_t size = message.size() + 256;
  for (const NoteWrite& w : writes) size += w.content.size() + w.object.size() + 80;
  std::string stream;
  stream.reserve(size);
  stream += commitHeader(*ident, message, base);
  // Each merged commit becomes an extra parent.
  for (const std::string& m : merged) stream += "merge " + m + "\n";
  for (const NoteWrite& w : writes) {
    const std::string path = w.path.empty() ? placeNote(w.object, folders) : w.path;
    // A write naming an existing blob refers to it instead of sending content.
    if (!w.blob.empty()) {
      stream += "M 100644 " + w.blob + " " + path + "\n";
    } else {
      stream += "M 100644 inline " + path + "\ndata " + std::to_string(w.content.size()) + "\n";
      stream += w.content;
      stream += '\n';
    }
  }
  return import(repo, std::move(stream));
}

Result<std::size_t> updateNotes(const Repo& repo, const std::vector<std::string>& objects, const NotesChange& change,
                                const std::string& message) {
  std::size_t changed = 0;
  auto edited = repo.EditNotes(
      [&](const std::string& old) -> Result<NotesNext> {
        // The count is reset on each call, so it reflects only the writes of the last call.
        changed = 0;
        auto tree = readNotesTree(repo, old);
        if (!tree) return fail(tree.error());
        std::vector<std::string> blobs;
        for (const std::string& o : objects) {
          // Blobs are gathered in the order of objects, and next walks texts in that same order
          // for objects that have a note.
          if (auto it = tree->find(o); it != tree->end()) blobs.push_back(it->second.blob);
        }
        auto texts = readBlobs(repo, blobs);
        if (!texts) return fail(texts.error());
        std::vector<NoteWrite> writes;
        std::size_t next = 0;
        for (const std::string& o : objects) {
          const auto it = tree->find(o);
          std::optional<std::string> note;
          if (it != tree->end()) note = std::move((*texts)[next++]);
          auto wanted = change(o, note);
          if (!wanted) return fail(wanted.error());
          // No wanted text, or one equal to the current note, means no write, so nothing is
          // deleted here.
          if (!*wanted || *wanted == note) continue;
          // An existing note is rewritten at its current path; a new one is left pathless for
          // placeNote.
          writes.push_back(NoteWrite{o, "", it != tree->end() ? it->second.path : std::string(), std::move(**wanted)});
        }
        // No writes: the old commit is handed back unchanged.
        if (writes.empty()) return NotesNext{old};
        changed = writes.size();
        auto made = commitNotes(repo, old, writes, {}, message);
        if (!made) return fail(made.error());
        return NotesNext{*made};
      },
      "notes: " + message);
  if (!edited) return fail(edited.error());
  // When EditNotes reports the ref did not move, zero notes are counted as changed.
  return edited->moved ? changed : 0;
}

}  // namespace vorl::gitutil
