#include "web/diff.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace vorl::web::diff {

namespace {

// What a kept line costs beside its text (the record and the vector slot),
// so that a diff of many empty lines is bounded too.
constexpr std::size_t kLineOverhead = sizeof(Line);
// Marker columns read before a line's text: one per parent of a merge, and
// up to eight are read whole.
constexpr std::size_t kMarks = 8;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// s cut to at most n bytes, before a character that byte n would split.
std::string_view cutAt(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  std::size_t cut = n;
  while (cut > 0 && n - cut < 3 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut = n;
  return s.substr(0, cut);
}

// The end of a C-quoted string that starts at s[0] == '"': the index of its
// closing quote, or npos.
std::size_t quotedEnd(std::string_view s) {
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

// A path of a "---", "+++" or "diff --git" line without its "a/" or "b/"
// (the display asks git for those prefixes); "" for /dev/null.
std::string headerPath(std::string_view s, char side) {
  // "--- a/file\t" may end in a tab when the name holds a space (GNU diff's
  // convention); git writes no date after it.
  if (!s.empty() && s.back() == '\t') s.remove_suffix(1);
  std::string p = unquotePath(s);
  if (p == "/dev/null") return {};
  if (p.size() > 2 && p[0] == side && p[1] == '/') p.erase(0, 2);
  return p;
}

// "-12,3" or "+7" (a count of 1 left out) from a hunk header.
bool readRange(std::string_view& s, char sign, std::uint32_t& start, std::uint32_t& count) {
  if (s.empty() || s[0] != sign) return false;
  s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), start);
  if (r.ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
  count = 1;
  if (!s.empty() && s[0] == ',') {
    s.remove_prefix(1);
    r = std::from_chars(s.data(), s.data() + s.size(), count);
    if (r.ec != std::errc()) return false;
    s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
  }
  if (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return true;
}

}  // namespace

std::string unquotePath(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
  s = s.substr(1, s.size() - 2);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 == s.size()) {
      out += c;
      continue;
    }
    c = s[++i];
    switch (c) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      default:
        if (c >= '0' && c <= '3' && i + 2 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
            s[i + 2] <= '7') {
          out += static_cast<char>(((c - '0') << 6) | ((s[i + 1] - '0') << 3) | (s[i + 2] - '0'));
          i += 2;
        } else {
          out += c;  // \\ and \" and anything git would not write
        }
    }
  }
  return out;
}

File* Parser::file() {
  if (counting_) return &counted_;
  return d_.files.empty() ? nullptr : &d_.files.back();
}

bool Parser::keep(std::size_t n) {
  if (d_.bytesCut) return false;
  if (used_ + n > limits_.bytes) {
    d_.bytesCut = true;
    return false;
  }
  used_ += n;
  return true;
}

void Parser::feed(std::string_view chunk) {
  d_.bytes += chunk.size();
  const std::size_t cap = limits_.lineBytes + kMarks + 1;  // one more byte tells a line that goes on
  while (!chunk.empty()) {
    const std::size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      const std::size_t room = partial_.size() < cap ? cap - partial_.size() : 0;
      partial_.append(chunk.substr(0, room));
      partialLonger_ = partialLonger_ || chunk.size() > room;
      return;
    }
    std::string_view l = chunk.substr(0, nl);
    chunk.remove_prefix(nl + 1);
    if (partial_.empty() && !partialLonger_) {
      line(l, false);
      continue;
    }
    const std::size_t room = partial_.size() < cap ? cap - partial_.size() : 0;
    partial_.append(l.substr(0, room));
    const bool longer = partialLonger_ || l.size() > room;
    line(partial_, longer);
    partial_.clear();
    partialLonger_ = false;
  }
}

Diff Parser::finish() {
  d_.limits = limits_;
  if (!partial_.empty() || partialLonger_) {
    std::string last = std::move(partial_);
    line(last, partialLonger_);
    partial_.clear();
    partialLonger_ = false;
  }
  return std::move(d_);
}

void Parser::line(std::string_view l, bool longer) {
  if (l.size() > limits_.lineBytes + kMarks) {
    l = l.substr(0, limits_.lineBytes + kMarks);
    longer = true;
  }
  if (!inFiles_) {
    if (startsWith(l, "diff --git ") || startsWith(l, "diff --cc ") || startsWith(l, "diff --combined ")) {
      inFiles_ = true;
    } else {
      if (!d_.headCut && keep(l.size() + 1)) {
        d_.head.append(l);
        d_.head += '\n';
      } else {
        d_.headCut = true;
      }
      return;
    }
  }
  if (inHunk_) {
    hunkLine(l, longer);
  } else {
    fileLine(l);
  }
}

void Parser::startFile(std::string_view rest, bool combined) {
  inHunk_ = false;
  hunkKept_ = false;
  counting_ = d_.files.size() >= limits_.files;
  File f;
  f.combined = combined;
  if (combined) {
    f.oldPath = f.newPath = unquotePath(rest);
  } else if (!rest.empty() && rest[0] == '"') {
    const std::size_t end = quotedEnd(rest);
    if (end != std::string_view::npos) {
      f.oldPath = headerPath(rest.substr(0, end + 1), 'a');
      std::string_view second = rest.substr(end + 1);
      if (!second.empty() && second[0] == ' ') second.remove_prefix(1);
      f.newPath = headerPath(second, 'b');
    }
  } else {
    // "a/X b/X" names one file unless the line says otherwise; a name with
    // " b/" in it is read as git wrote it only when both halves agree.
    const std::size_t mid = rest.size() / 2;
    if (rest.size() % 2 == 1 && rest[mid] == ' ' && rest.size() > 4 &&
        rest.substr(2, mid - 2) == rest.substr(mid + 3)) {
      f.oldPath = headerPath(rest.substr(0, mid), 'a');
      f.newPath = headerPath(rest.substr(mid + 1), 'b');
    } else if (const std::size_t b = rest.find(" b/"); b != std::string_view::npos) {
      f.oldPath = headerPath(rest.substr(0, b), 'a');
      f.newPath = headerPath(rest.substr(b + 1), 'b');
    } else if (const std::size_t q = rest.find(" \""); q != std::string_view::npos) {
      f.oldPath = headerPath(rest.substr(0, q), 'a');
      f.newPath = headerPath(rest.substr(q + 1), 'b');
    } else {
      f.oldPath = f.newPath = std::string(rest);
    }
  }
  if (counting_) {
    ++d_.filesLeftOut;
    counted_ = std::move(f);
  } else {
    d_.files.push_back(std::move(f));
  }
}

void Parser::fileLine(std::string_view l) {
  if (startsWith(l, "diff --git ")) return startFile(l.substr(11), false);
  if (startsWith(l, "diff --cc ")) return startFile(l.substr(10), true);
  if (startsWith(l, "diff --combined ")) return startFile(l.substr(16), true);
  File* f = file();
  if (f == nullptr) return;
  if (startsWith(l, "@@")) {
    // "@@ -a,b +c,d @@ text", or for a merge of n parents n+1 "@" and n
    // old ranges.
    std::size_t ats = 0;
    while (ats < l.size() && l[ats] == '@') ++ats;
    Hunk h;
    h.header = std::string(cutAt(l, limits_.lineBytes));
    std::string_view s = l.substr(ats);
    if (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    parents_ = f->combined ? static_cast<unsigned>(std::max<std::size_t>(ats, 2) - 1) : 1;
    std::uint32_t start = 0, count = 0;
    for (unsigned i = 0; i < parents_; ++i) {
      if (!readRange(s, '-', start, count)) break;
      if (i == 0) h.oldStart = start, h.oldCount = count;
    }
    if (readRange(s, '+', start, count)) h.newStart = start, h.newCount = count;
    oldNo_ = h.oldStart;
    newNo_ = h.newStart;
    inHunk_ = true;
    // A file's hunks are kept while none of its lines has been left out.
    hunkKept_ =
        !counting_ && f->kept == f->lines && f->kept < limits_.fileLines && keep(h.header.size() + sizeof(Hunk));
    if (hunkKept_) f->hunks.push_back(std::move(h));
    return;
  }
  if (startsWith(l, "--- ")) {
    f->oldPath = headerPath(l.substr(4), 'a');
  } else if (startsWith(l, "+++ ")) {
    f->newPath = headerPath(l.substr(4), 'b');
  } else if (startsWith(l, "rename from ")) {
    f->oldPath = unquotePath(l.substr(12));
    f->renamed = true;
  } else if (startsWith(l, "rename to ")) {
    f->newPath = unquotePath(l.substr(10));
    f->renamed = true;
  } else if (startsWith(l, "copy from ")) {
    f->oldPath = unquotePath(l.substr(10));
    f->copied = true;
  } else if (startsWith(l, "copy to ")) {
    f->newPath = unquotePath(l.substr(8));
    f->copied = true;
  } else if (startsWith(l, "Binary files ") || l == "GIT binary patch") {
    f->binary = true;
  } else if (startsWith(l, "new file mode ") || startsWith(l, "deleted file mode ") || startsWith(l, "old mode ") ||
             startsWith(l, "new mode ") || startsWith(l, "similarity index ") ||
             startsWith(l, "dissimilarity index ")) {
    if (startsWith(l, "new file mode ")) f->oldPath.clear();
    if (startsWith(l, "deleted file mode ")) f->newPath.clear();
    if (!counting_ && f->extended.size() < 8 && keep(l.size() + sizeof(std::string))) f->extended.emplace_back(l);
  }
  // Anything else ("index ...", a binary patch's data) says nothing shown.
}

void Parser::hunkLine(std::string_view l, bool longer) {
  File* f = file();
  Line out;
  if (startsWith(l, "\\")) {
    out.kind = Kind::Note;
  } else if (f->combined) {
    // One marker column per parent: a "-" in any is a line the result lost,
    // a "+" one it gained.
    const std::string_view marks = l.substr(0, parents_);
    if (marks.find_first_not_of(" +-") != std::string_view::npos) {
      inHunk_ = false;
      return fileLine(l);
    }
    if (marks.find('-') != std::string_view::npos) {
      out.kind = Kind::Removed;
    } else {
      out.kind = marks.find('+') != std::string_view::npos ? Kind::Added : Kind::Context;
      out.newNo = newNo_++;
    }
    l.remove_prefix(marks.size());
  } else {
    const char c = l.empty() ? ' ' : l[0];
    if (c == ' ') {
      out.kind = Kind::Context;
      out.oldNo = oldNo_++;
      out.newNo = newNo_++;
    } else if (c == '-') {
      out.kind = Kind::Removed;
      out.oldNo = oldNo_++;
    } else if (c == '+') {
      out.kind = Kind::Added;
      out.newNo = newNo_++;
    } else {
      inHunk_ = false;
      return fileLine(l);
    }
    if (!l.empty()) l.remove_prefix(1);
  }
  if (out.kind == Kind::Added) ++(counting_ ? d_.addedLeftOut : f->added);
  if (out.kind == Kind::Removed) ++(counting_ ? d_.removedLeftOut : f->removed);
  ++f->lines;
  ++d_.lines;
  if (!hunkKept_ || f->kept + 1 != f->lines || f->kept >= limits_.fileLines) return;
  const std::string_view text = cutAt(l, limits_.lineBytes);
  if (!keep(text.size() + kLineOverhead)) return;
  out.text = std::string(text);
  out.cut = longer || text.size() < l.size();
  f->hunks.back().lines.push_back(std::move(out));
  ++f->kept;
  ++d_.kept;
}

}  // namespace vorl::web::diff
