/*
 * Renders search hits in two shapes. writeText prints each hit as a heading line followed by one
 * indented line per matched field. appendJson builds one JSON object per hit with json::Builder
 * and appends it to a string. In text output, writeLines carries each field's before, match and
 * after parts, so only the match is wrapped in the marker's open and close bytes. Continuation
 * lines are indented under where the context began.
 */
#include "search/format.hpp"

#include <ostream>

#include "json/writer.hpp"
#include "search/snippet.hpp"

namespace vorl::search {

namespace {

// Writes `s`, which may hold line feeds, with each line after the first
// indented by `indent` spaces; inside a mark, the mark is closed before each
// line feed and opened again after the indentation.
void writeLines(std::ostream& out, std::string_view s, std::size_t indent, const Marker& marker, bool marked) {
  // Marking needs both a marked part and a raw writer; a Marker without raw writes matches
  // unmarked.
  const bool marking = marked && marker.raw != nullptr;
  if (marking) marker.raw(out, marker.open);
  // Each line feed ends the current line: the mark is closed first so the indentation is not
  // inside it, then reopened. Example, with indent 15 and match "first\nsecond": open, first,
  // close, line feed, 15 spaces, open, second, close.
  for (std::size_t nl; (nl = s.find('\n')) != std::string_view::npos;) {
    out << s.substr(0, nl);
    if (marking) marker.raw(out, marker.close);
    out << '\n' << std::string(indent, ' ');
    if (marking) marker.raw(out, marker.open);
    s.remove_prefix(nl + 1);
  }
  // This is the text after the last line feed, or all of s when it has none; the final close comes
  // after it.
  out << s;
  if (marking) marker.raw(out, marker.close);
}

}  // namespace

void writeText(std::ostream& out, std::span<const Hit> hits, const Marker& marker) {
  bool first = true;
  for (const Hit& h : hits) {
    // Blocks are separated by one empty line. Each block already ends in a line feed, so one more
    // is written before every block but the first.
    if (!first) out << '\n';
    first = false;
    // The commit name is cut to 12 characters, and an empty agent shows as a dash.
    out << h.commit.substr(0, 12) << "  " << dateOf(h.timestamp) << "  "
        << (h.agent.empty() ? std::string("-") : oneLine(h.agent)) << "  ";
    std::string notes;
    // A note-text hit says so instead of giving a session place. The place is shown only when the
    // note holds more than one session, and it is counted from 1.
    if (h.isText()) {
      notes = "note text";
    } else if (h.sessions > 1) {
      notes = "session " + std::to_string(h.index + 1) + " of " + std::to_string(h.sessions);
    }
    if (!h.onBranch) notes += notes.empty() ? "not on a branch" : ", not on a branch";
    // The two spaces after the parenthesis are left out only for a note-text hit with an empty
    // subject, where nothing follows.
    if (!notes.empty()) out << '(' << notes << ')' << (h.subject.empty() && h.isText() ? "" : "  ");
    out << h.subject << '\n';
    for (const FieldHit& f : h.fields) {
      const std::string_view label = fieldLabel(f.field);
      // Continuation lines are indented by two spaces plus the label plus ": ", so the label "test
      // output" gives 2 + 11 + 2 = 15.
      const std::size_t indent = 2 + label.size() + 2;
      out << "  " << label << ": ";
      writeLines(out, f.context.before, indent, marker, false);
      writeLines(out, f.context.match, indent, marker, true);
      writeLines(out, f.context.after, indent, marker, false);
      out << '\n';
    }
  }
}

void appendJson(std::string& out, const Hit& h) {
  json::Builder b;
  b.beginObject().key("commit").string(h.commit);
  b.key("index").integer(static_cast<std::int64_t>(h.index));
  b.key("sessions").integer(static_cast<std::int64_t>(h.sessions));
  // A zero timestamp is turned into a failed result, so it and a formatting failure both come out
  // as JSON null.
  auto ts = h.timestamp.isZero() ? Result<std::string>(fail("zero")) : h.timestamp.formatRfc3339();
  b.key("timestamp");
  ts ? b.string(*ts) : b.null();
  // started and ended are optional times. Each key is written only when its time is present and
  // formats, so, unlike timestamp, they never appear as null.
  for (auto [key, t] : {std::pair{"started", &h.started}, std::pair{"ended", &h.ended}}) {
    if (!*t) continue;
    if (auto text = (*t)->formatRfc3339()) b.key(key).string(*text);
  }
  if (!h.model.empty()) b.key("model").string(h.model);
  b.key("agent").string(h.agent).key("author").string(h.author).key("subject").string(h.subject);
  b.key("on_branch").boolean(h.onBranch);
  b.key("fields").beginArray();
  // fields lists the matched field keys in hit order, and matches repeats that order with each
  // field's [begin, end) pairs.
  for (const auto& f : h.fields) b.string(fieldKey(f.field));
  b.endArray().key("matches").beginObject();
  for (const auto& f : h.fields) {
    b.key(fieldKey(f.field)).beginArray();
    for (const Span& m : f.matches) {
      b.beginArray().integer(static_cast<std::int64_t>(m.begin)).integer(static_cast<std::int64_t>(m.end)).endArray();
    }
    b.endArray();
  }
  b.endObject().endObject();
  out += b.text();
  out += '\n';
}

}  // namespace vorl::search
