/*
 * Renders a parsed Diff as the detail page's HTML. writeDiff writes the head, a note if anything
 * was cut, a files list with anchors and counts, one section per kept file, and a note for files
 * that were only counted. Each file section writes its header, a note for binary or line-less
 * files, a three-column table of its hunks and, if the file was cut, a note naming the limit that
 * stopped it. Text goes through Text, attribute values through Attr, and fixed markup is written
 * as is. Anchors are file-N, with N = index + 1, in both the list and the sections, so the two
 * must stay in step.
 */
#include "web/diff_view.hpp"

#include <cstdio>
#include <string>

#include "web/escape.hpp"

namespace vorl::web {

namespace {

std::string num(std::size_t n) { return std::to_string(n); }

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  // plural(1, ...) gives "1 line"; any other count, 0 included, takes the plural word.
  return num(n) + " " + std::string(n == 1 ? one : many);
}

// How to see what the page leaves out: the command, and the raw diff.
void seeWhole(Html& h, std::string_view commit) {
  // Only the first 12 characters of the commit go into the command, while the raw diff's link uses
  // the full name.
  h << " See it whole with <code>vorl show " << Text{commit.substr(0, 12)} << "</code> or in the <a href=\""
    << Link{"/commit/", std::string(commit) + ".diff"} << "\">raw diff</a>.";
}

void counts(Html& h, std::size_t added, std::size_t removed) {
  // The aria-labels spell out the counts in words, while the visible text is a sign and a number.
  h << "<span class=\"added\" aria-label=\"" << Attr{plural(added, "line added", "lines added")} << "\">+"
    << Text{num(added)} << "</span> <span class=\"removed\" aria-label=\""
    << Attr{plural(removed, "line removed", "lines removed")} << "\">\xE2\x88\x92" << Text{num(removed)} << "</span>";
}

// The file's name as its header shows it: "old → new" on a rename or copy.
void fileName(Html& h, const diff::File& f) {
  // Both names show only when an old name exists and differs from the new one. Otherwise path() is
  // used, which falls back to oldPath for a deleted file.
  if ((f.renamed || f.copied) && !f.oldPath.empty() && f.oldPath != f.newPath) {
    h << Text{f.oldPath} << " \xE2\x86\x92 " << Text{f.newPath};
  } else {
    h << Text{f.path()};
  }
}

Markup status(const diff::File& f) {
  // Added and deleted are decided first, by which path is empty, so a file with only one path
  // never reads as renamed. The empty Markup at the end means no status span.
  if (f.oldPath.empty() && !f.newPath.empty()) return "added";
  if (f.newPath.empty() && !f.oldPath.empty()) return "deleted";
  if (f.renamed) return "renamed";
  if (f.copied) return "copied";
  return "";
}

void lineNo(Html& h, std::uint32_t n) {
  // 0 marks a line that is absent from that side; the empty cell keeps the table's three columns
  // aligned.
  if (n == 0) {
    h << "<td class=\"ln\"></td>";
  } else {
    h << "<td class=\"ln\">" << Text{std::to_string(n)} << "</td>";
  }
}

bool queryKeeps(unsigned char c) {
  // Keeps the unreserved characters plus '/', so a path's slashes stay readable. Spaces, &, = and
  // non-ASCII bytes become %XX, so they cannot break the query.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// A line of the new file, numbered, with a link to the page of why it is
// there (the sessions of the commits that gave it).
void newLineNo(Html& h, std::uint32_t n, const std::string& whyBase) {
  // Lines only in the old file (newNo 0), and files with no base such as deleted or binary ones,
  // get a plain cell.
  if (n == 0 || whyBase.empty()) return lineNo(h, n);
  const std::string num = std::to_string(n);
  // whyBase ends in "&line=", so appending the number completes the query.
  h << "<td class=\"ln\"><a href=\"" << Attr{whyBase + num} << "\" aria-label=\"" << Attr{"why line " + num} << "\">"
    << Text{num} << "</a></td>";
}

void hunk(Html& h, const diff::Hunk& k, const std::string& whyBase) {
  // The hunk's header row has two empty number cells so that it lines up with the line rows.
  h << "\n<tr class=\"hunk-head\"><td class=\"ln\"></td><td class=\"ln\"></td><td class=\"code\">" << Text{k.header}
    << "</td></tr>";
  for (const auto& l : k.lines) {
    switch (l.kind) {
      case diff::Kind::Added: h << "\n<tr class=\"add\">"; break;
      case diff::Kind::Removed: h << "\n<tr class=\"del\">"; break;
      case diff::Kind::Context: h << "\n<tr class=\"ctx\">"; break;
      case diff::Kind::Note: h << "\n<tr class=\"note\">"; break;
    }
    lineNo(h, l.oldNo);
    newLineNo(h, l.newNo, whyBase);
    h << "<td class=\"code\">" << Text{l.text};
    if (l.cut) h << "<span class=\"line-cut\">\xE2\x80\xA6 (line cut)</span>";
    h << "</td></tr>";
  }
}

void file(Html& h, const diff::File& f, std::size_t index, const diff::Diff& d, std::string_view commit) {
  // This id must match the files list in writeDiff, which uses the same index + 1.
  const std::string id = "file-" + num(index + 1);
  h << "\n      <section class=\"file\" id=\"" << Attr{id} << "\">\n        <h3 class=\"file-head\"><a href=\"#"
    << Attr{id} << "\">";
  fileName(h, f);
  h << "</a>";
  if (Markup s = status(f); !s.view().empty()) h << " <span class=\"file-status\">" << s << "</span>";
  if (!f.binary) {
    h << " <span class=\"counts\">";
    counts(h, f.added, f.removed);
    h << "</span>";
  }
  h << "</h3>";
  if (f.binary) {
    h << "\n        <p class=\"file-note\">Binary file, not shown.</p>";
  } else if (f.hunks.empty() && f.lines == 0) {
    h << "\n        <p class=\"file-note\">No lines changed";
    for (const auto& e : f.extended) h << "; " << Text{e};
    h << ".</p>";
  }
  if (!f.hunks.empty()) {
    h << "\n        <div class=\"hunks\"><table class=\"lines\">"
         "<thead class=\"sr-only\"><tr><th>old line</th><th>new line</th><th>text</th></tr></thead><tbody>";
    // The new file's lines lead to why they are there; a deleted file has
    // none, and a merge's lines are asked of its result the same way.
    std::string whyBase;
    if (!f.newPath.empty() && !f.binary) {
      whyBase = "/why?commit=" + percentEncode(commit, queryKeeps, true) +
                "&path=" + percentEncode(f.newPath, queryKeeps, true) + "&line=";
    }
    for (const auto& k : f.hunks) hunk(h, k, whyBase);
    h << "\n</tbody></table></div>";
  }
  if (f.cut()) {
    h << "\n        <p class=\"cut\">";
    // For example, 4000 lines with 3000 kept leaves 1000.
    const std::size_t left = f.lines - f.kept;
    if (f.kept == 0) {
      h << "This file's diff (" << Text{plural(f.lines, "line", "lines")} << ") is left out";
    } else {
      h << "The last " << Text{plural(left, "line", "lines")} << " of this file's diff "
        << (left == 1 ? Markup("is") : Markup("are")) << " left out";
    }
    // A file stopped short of fileLines can only have been stopped by the byte budget, so the note
    // names that; otherwise it names the per-file line limit.
    if (f.kept < d.limits.fileLines) {
      h << ": the page shows the diff's first " << Text{sizeText(d.limits.bytes)} << ".";
    } else {
      h << ": the page shows a file's first " << Text{num(d.limits.fileLines)} << " lines.";
    }
    seeWhole(h, commit);
    h << "</p>";
  }
  h << "\n      </section>";
}

}  // namespace

// files and lineBytes keep their Limits defaults.
diff::Limits pageDiffLimits() { return {.bytes = std::size_t{1} << 20, .fileLines = 3000}; }

std::string sizeText(std::size_t bytes) {
  // Sizes below 1000 are whole bytes. Larger sizes get one decimal in 1000-based units: 10240
  // gives "10.2 kB", and 1048576 gives "1.0 MB".
  if (bytes < 1000) return plural(bytes, "byte", "bytes");
  char buf[32];
  if (bytes < 1000 * 1000) {
    std::snprintf(buf, sizeof buf, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return buf;
}

void writeDiff(Html& h, const diff::Diff& d, std::string_view commit) {
  h << "\n    <section class=\"diff\" id=\"diff\">\n      <h2>diff</h2>\n      <pre class=\"commit-head\">"
    << Text{d.head};
  if (d.headCut) h << "\xE2\x80\xA6";
  h << "</pre>";
  // One note for the whole diff, written whenever any line, file or head text was left out; it
  // compares the full size and line count with the lines kept.
  if (d.cut()) {
    h << "\n      <p class=\"cut\">This diff is " << Text{sizeText(d.bytes)} << " ("
      << Text{plural(d.lines, "line", "lines")} << "); the page shows " << Text{num(d.kept)} << " of its lines.";
    seeWhole(h, commit);
    h << "</p>";
  }
  // Files left out count toward the total, but only kept files get an entry; a single-file diff
  // gets no list at all.
  const std::size_t total = d.files.size() + d.filesLeftOut;
  if (total > 1) {
    h << "\n      <nav class=\"files\" aria-label=\"files changed\">\n        <p>"
      << Text{plural(total, "file", "files")} << " changed</p>\n        <ul>";
    for (std::size_t i = 0; i < d.files.size(); ++i) {
      const diff::File& f = d.files[i];
      h << "\n          <li><a href=\"#" << Attr{"file-" + num(i + 1)} << "\">";
      fileName(h, f);
      h << "</a> ";
      if (f.binary) {
        h << "<span class=\"muted\">binary</span>";
      } else {
        counts(h, f.added, f.removed);
      }
      h << "</li>";
    }
    h << "\n        </ul>\n      </nav>";
  }
  for (std::size_t i = 0; i < d.files.size(); ++i) file(h, d.files[i], i, d, commit);
  // Files past Limits::files have no section, so their added and removed lines are summed here.
  if (d.filesLeftOut > 0) {
    h << "\n      <p class=\"cut\">" << Text{plural(d.filesLeftOut, "more file", "more files")} << " (";
    counts(h, d.addedLeftOut, d.removedLeftOut);
    h << ") not listed.";
    seeWhole(h, commit);
    h << "</p>";
  }
  h << "\n    </section>";
}

}  // namespace vorl::web
