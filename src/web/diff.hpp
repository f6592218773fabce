#pragma once
// The reader of git's display of a commit (`git show`): the header and
// message, then each file's diff with its hunks and lines, numbered as in the
// old and the new file. It reads the text as it arrives, in pieces split
// anywhere, and keeps only what a page can show: past its limits it goes on
// counting files and lines but holds no more of their text, so that a diff
// of any size costs a bounded amount of memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorl::web::diff {

struct Limits {
  // Bytes of line text kept over the whole diff (the header and message
  // included); lines past it are counted, not kept.
  std::size_t bytes = std::size_t{1} << 20;
  // Lines of one file's hunks kept; the rest of the file is counted.
  std::size_t fileLines = 3000;
  // Files whose header is kept; further files only count.
  std::size_t files = 5000;
  // Bytes of one line kept; a longer line is cut (Line::cut).
  std::size_t lineBytes = 4096;
};

enum class Kind : std::uint8_t { Context, Added, Removed, Note };

// One line of a hunk, without its marker column(s). A note is git's
// "\ No newline at end of file".
struct Line {
  Kind kind = Kind::Context;
  bool cut = false;         // longer than Limits::lineBytes; the rest left out
  std::uint32_t oldNo = 0;  // 0 where the line is not in the old file
  std::uint32_t newNo = 0;  // 0 where the line is not in the new file
  std::string text = {};
};

struct Hunk {
  std::uint32_t oldStart = 0, oldCount = 0, newStart = 0, newCount = 0;
  std::string header = {};  // the whole "@@ ... @@ context" line
  std::vector<Line> lines = {};
};

struct File {
  std::string oldPath = {};  // "" when the file is new
  std::string newPath = {};  // "" when the file was deleted
  bool combined = false;     // a merge's combined diff ("diff --cc")
  bool binary = false;
  bool renamed = false;
  bool copied = false;
  std::vector<std::string> extended = {};  // git's lines between "diff --git" and the hunks (modes, similarity)
  std::size_t added = 0, removed = 0;
  std::size_t lines = 0;  // lines of its hunks, kept or not
  std::size_t kept = 0;   // lines kept in `hunks`
  std::vector<Hunk> hunks = {};

  // The path to name the file by: the new one, or the old one of a deleted
  // file.
  const std::string& path() const { return newPath.empty() ? oldPath : newPath; }
  bool cut() const { return kept < lines; }
};

struct Diff {
  std::string head = {};  // the commit's header and message, up to the first file
  bool headCut = false;
  std::vector<File> files = {};
  std::size_t filesLeftOut = 0;                      // files past Limits::files: counted only
  std::size_t addedLeftOut = 0, removedLeftOut = 0;  // their lines
  std::size_t bytes = 0;                             // the whole text's size
  std::size_t lines = 0;                             // lines of every hunk
  std::size_t kept = 0;                              // of those, kept
  bool bytesCut = false;                             // Limits::bytes was reached
  Limits limits = {};                                // what it was read with

  bool cut() const { return kept < lines || filesLeftOut > 0 || headCut; }
};

class Parser {
 public:
  explicit Parser(Limits limits = {}) : limits_(limits) {}

  // Reads the next piece of the text.
  void feed(std::string_view chunk);
  // Ends the text (a last line without a line feed counts) and hands over
  // what was read.
  Diff finish();

 private:
  void line(std::string_view l, bool longer);
  void fileLine(std::string_view l);
  void hunkLine(std::string_view l, bool longer);
  void startFile(std::string_view rest, bool combined);
  bool keep(std::size_t n);
  File* file();

  Limits limits_;
  Diff d_;
  std::size_t used_ = 0;  // bytes kept
  std::string partial_;   // the start of a line not yet ended, at most lineBytes + 1
  bool partialLonger_ = false;
  bool inFiles_ = false;  // past the header
  bool inHunk_ = false;
  bool hunkKept_ = false;                // the current hunk is kept (its lines may be)
  bool counting_ = false;                // the current file is past Limits::files
  unsigned parents_ = 1;                 // marker columns of the current file's lines
  std::uint32_t oldNo_ = 0, newNo_ = 0;  // the numbers of the next old and new line
  File counted_;                         // a file past Limits::files, counted only
};

// A path as git writes it in a diff header: C-quoted ("a/t\303\251st") when it
// holds unusual bytes; else as is.
std::string unquotePath(std::string_view s);

}  // namespace vorl::web::diff
