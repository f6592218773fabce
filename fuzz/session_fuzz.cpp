// Reads arbitrary bytes as a session note and joins notes as sync does.
// Whatever decodes as one session must encode (when its timestamp is
// writable) and decode again to an equal record. A note read and written
// again holds the same sessions and text. The input, split in two, is joined
// as two stored notes: no session of either side is lost (unless the other
// holds a later version of it), no line of either side's text is lost, and a
// second join with either side changes nothing. A session that a removal
// line of either side names is in neither the note read nor the union.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "session/session.hpp"

namespace {

namespace session = vorl::session;

void roundTrip(const session::Session& first) {
  const auto text = session::Marshal(first);
  if (!text) return;  // a timestamp outside years 0..9999 in its zone
  const auto second = session::Unmarshal(*text);
  if (!second || !(*second == first)) std::abort();
  const auto again = session::Marshal(*second);
  if (!again || *again != *text) std::abort();
}

// Text lines that open with a brace may, beside other lines, read as a
// session once rewritten; the properties about rewriting leave such notes
// out (nothing is lost, but its form may change once).
bool plainText(const session::NoteContent& c) {
  return std::none_of(c.lines.begin(), c.lines.end(), [](std::string_view l) {
    l.remove_prefix(std::min(l.find_first_not_of(" \t\f\v"), l.size()));
    return l.starts_with('{') || l.starts_with("null");
  });
}

// The lines of a stored note, without trailing white space.
std::set<std::string> linesOf(std::string_view text) {
  std::set<std::string> out;
  while (!text.empty()) {
    const std::size_t nl = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, nl);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\f' ||
                             line.back() == '\v')) {
      line.remove_suffix(1);
    }
    out.emplace(line);
    text.remove_prefix(std::min(nl + 1, text.size()));
  }
  return out;
}

// Whether a removal line of `note` names the session `n`.
bool forgotten(const session::NoteContent& note, const session::NoteSession& n) {
  const std::string hash = session::contentHash(n.text);
  return std::any_of(note.lines.begin(), note.lines.end(), [&](const std::string& l) {
    const auto r = session::parseRemoval(l);
    return r && r->hash == hash;
  });
}

void checkNote(std::string_view in) {
  const session::NoteContent note = session::readNote(in);
  for (const auto& n : note.sessions) {
    roundTrip(n.session);
    if (!session::Unmarshal(n.text)) std::abort();
  }
  if (plainText(note) && !session::sameContent(session::readNote(session::writeNote(note)), note)) std::abort();
  const session::NoteSummary summary = session::summarize(in, 16);
  if (summary.sessions < note.sessions.size() || summary.text != !session::shownLines(note).empty()) std::abort();
  // Each agent label listed once, none empty.
  for (std::size_t i = 0; i < summary.agents.size(); ++i) {
    const std::string& a = summary.agents[i];
    const auto before = summary.agents.begin() + static_cast<std::ptrdiff_t>(i);
    if (a.empty() || std::find(summary.agents.begin(), before, a) != before) std::abort();
  }
  // A removal line written again names the same session.
  for (const std::string& l : note.lines) {
    const auto r = session::parseRemoval(l);
    if (!r) continue;
    const auto again = session::parseRemoval(session::removalLine(*r));
    if (!again || again->hash != r->hash) std::abort();
  }
  // No session that a removal line names is left.
  const session::NoteContent again = session::readNote(session::writeNote(note));
  for (const auto& n : again.sessions) {
    if (forgotten(note, n)) std::abort();
  }
}

void checkUnion(std::string_view local, std::string_view remote) {
  const auto u = session::unionNoteTexts(local, remote);
  if (u.local && u.text != local) std::abort();
  if (u.remote && u.text != remote) std::abort();
  const session::NoteContent merged = session::readNote(u.text);
  const std::set<std::string> lines = linesOf(u.text);
  // Text lines of either side that open with a brace can join lines of the
  // other into a value that reads as a session: the form may change once.
  const bool plain = plainText(session::readNote(local)) && plainText(session::readNote(remote));
  for (const std::string_view side : {local, remote}) {
    const session::NoteContent c = session::readNote(side);
    for (const auto& n : c.sessions) {
      if (std::find(merged.sessions.begin(), merged.sessions.end(), n) != merged.sessions.end()) continue;
      const bool superseded = std::any_of(merged.sessions.begin(), merged.sessions.end(), [&](const auto& m) {
        return session::sameAgentSession(m.session, n.session);
      });
      if (!superseded && !forgotten(merged, n)) std::abort();
    }
    for (const std::string& l : c.lines) {
      if (!l.empty() && !lines.contains(l)) std::abort();
    }
    // Joined again with either side, the content stays (the bytes may become
    // the other side's where both hold the same content).
    if (plain && !session::sameContent(session::readNote(session::unionNoteTexts(u.text, side).text), merged)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (const auto first = session::Unmarshal(in)) roundTrip(*first);
  checkNote(in);
  // The input split at its first NUL byte (or in the middle) as two notes.
  const std::size_t cut = in.find('\0') != std::string_view::npos ? in.find('\0') : in.size() / 2;
  checkUnion(in.substr(0, cut), in.substr(std::min(cut + 1, in.size())));
  return 0;
}
