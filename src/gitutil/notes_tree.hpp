#pragma once
// Notes commits read and built as trees, for work on many notes at once
// (joining two clones' notes, carrying a pull request's sessions), where one
// `git notes` run per note would cost a child process per note.
//
// A notes tree holds each note as a blob named after the object it
// annotates, either at the top or below fan-out folders named by the first
// two hex digits of the name (then the next two, and so on). New notes are
// placed as the tree already lays out its neighbours (see placeNote), so a
// tree keeps the layout it has.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "gitutil/git.hpp"

namespace vorl::gitutil {

// A note in a notes tree: its blob and its path in the tree.
struct TreeNote {
  std::string blob;
  std::string path;
  bool operator==(const TreeNote&) const = default;
};

// The notes of a notes tree, by the full name of the object each annotates.
using NotesTree = std::map<std::string, TreeNote>;

// The object a tree path names a note of (the path without its slashes),
// or "" for a path that is no note: hex digits only, as long as an object
// name (40 or 64 digits).
std::string noteObject(std::string_view path);

// The notes ref's commit, "" before the first note.
Result<std::string> currentNotes(const Repo& repo);

// The notes of the notes commit `notes` ("" for none: an empty tree).
Result<NotesTree> readNotesTree(const Repo& repo, const std::string& notes);

// An object whose note differs between two notes commits, with the note on
// each side (absent on a side that has none).
struct NotesDelta {
  std::string object;
  std::optional<TreeNote> a, b;
};

// The notes that differ between the notes commits `a` and `b` (either ""
// for none), by annotated object in name order. A note that only moved to
// another path (another fan-out) with the same blob is no difference.
Result<std::vector<NotesDelta>> diffNotes(const Repo& repo, const std::string& a, const std::string& b);

// The contents of `blobs`, in order, from one `git cat-file --batch` run.
Result<std::vector<std::string>> readBlobs(const Repo& repo, const std::vector<std::string>& blobs);

// One change to a notes tree: the note of `object` becomes the blob `blob`,
// or when that is empty a new blob of `content`; at `path` when given
// (where the note stands now) or else where the tree's layout places it.
struct NoteWrite {
  std::string object;
  std::string blob;
  std::string path;
  std::string content;
};

// The path for a new note of `object` in a tree whose fan-out folders are
// `folders` (their paths, sorted): at the top in a tree without folders;
// else in the folder of its first two digits (made if need be), and below
// that in the deepest chain of existing folders its next digit pairs name.
std::string placeNote(const std::string& object, const std::vector<std::string>& folders);

// A new notes commit whose tree is that of `base` ("" for none) with
// `writes` applied; its parents are `base` and then `merged`, its committer
// the repository's. Blobs, trees and the commit come from one `git
// fast-import` run, which leaves no ref behind; neither the work tree nor
// the index is touched.
// `folders`, when given, are base's fan-out folders (sorted) as the caller
// knows them; else they are read when a write needs placing.
Result<std::string> commitNotes(const Repo& repo, const std::string& base, const std::vector<NoteWrite>& writes,
                                const std::vector<std::string>& merged, const std::string& message,
                                const std::vector<std::string>* folders = nullptr);

// A new notes commit on `base` ("" for none) in which the note of the commit
// `object` is `content`, byte for byte, placed as git places notes (git
// keeps the tree's fan-out); `message` is the commit's message. One `git
// fast-import` run after the committer is asked for.
Result<std::string> commitNote(const Repo& repo, const std::string& base, const std::string& object,
                               std::string_view content, std::string_view message);

// The notes of many objects changed in one notes commit, safe against
// concurrent writers as every write is (Repo::EditNotes): `change` gets each
// object's note as it is (nullopt: none) and returns its new note, or
// nullopt to leave it. Returns how many notes changed.
using NotesChange = std::function<Result<std::optional<std::string>>(const std::string& object,
                                                                     const std::optional<std::string>& note)>;
Result<std::size_t> updateNotes(const Repo& repo, const std::vector<std::string>& objects, const NotesChange& change,
                                const std::string& message);

}  // namespace vorl::gitutil
