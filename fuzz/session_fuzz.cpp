// Decodes arbitrary bytes as a session note, of one session and of several.
// Whatever decodes must encode (when its timestamp is writable) and decode
// again to an equal record; a note of several sessions must read back from
// its joined texts unchanged, and the union of its parts must hold each of
// its sessions or a later version of it, and change nothing when repeated.
// The input is also joined, as two stored notes, the way sync joins them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "session/session.hpp"

namespace {

using vorl::session::NoteSession;

void roundTrip(const vorl::session::Session& first) {
  const auto text = vorl::session::Marshal(first);
  if (!text) return;  // a timestamp outside years 0..9999 in its zone
  const auto second = vorl::session::Unmarshal(*text);
  if (!second || !(*second == first)) std::abort();
  const auto again = vorl::session::Marshal(*second);
  if (!again || *again != *text) std::abort();
}

bool holds(const std::vector<NoteSession>& note, const NoteSession& s) {
  for (const NoteSession& n : note) {
    if (n == s) return true;
  }
  return false;
}

void checkNote(std::string_view in, const std::vector<NoteSession>& note) {
  if (note.empty()) std::abort();
  for (const NoteSession& n : note) roundTrip(n.session);

  const auto again = vorl::session::unmarshalNote(vorl::session::marshalNote(note) + "\n");
  if (!again || *again != note) std::abort();
  for (std::size_t i = 0; i < note.size(); ++i) {
    if ((*again)[i].session != note[i].session) std::abort();
  }

  // A note that is one JSON value decodes as Unmarshal decodes it.
  if (const auto one = vorl::session::Unmarshal(in); one && (note.size() != 1 || note[0].session != *one)) {
    std::abort();
  }

  // Split in two sides: the union keeps every session unless the other side
  // holds a later version of it, and is settled.
  const std::size_t cut = note.size() / 2;
  const std::span<const NoteSession> local(note.data(), cut), remote(note.data() + cut, note.size() - cut);
  const auto merged = vorl::session::unionNotes(local, remote);
  for (const NoteSession& n : note) {
    if (holds(merged, n)) continue;
    bool superseded = false;
    for (const NoteSession& m : merged)
      superseded = superseded || vorl::session::sameAgentSession(m.session, n.session);
    if (!superseded) std::abort();
  }
  if (vorl::session::unionNotes(merged, local) != merged || vorl::session::unionNotes(merged, remote) != merged) {
    std::abort();
  }
}

// The texts of a note's sessions, as a set; empty for one that does not
// decode.
std::vector<std::string> sessionTexts(std::string_view note) {
  std::vector<std::string> out;
  if (auto decoded = vorl::session::unmarshalNote(note)) {
    for (auto& n : *decoded) out.push_back(std::move(n.text));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Two stored notes joined as sync joins them: nothing of either is lost
// when one does not decode, and joining the result with either side again
// gives the same sessions (the same bytes for a note that does not decode).
void checkTexts(std::string_view local, std::string_view remote) {
  const auto u = vorl::session::unionNoteTexts(local, remote);
  if (u.local && u.text != local) std::abort();
  if (u.remote && u.text != remote) std::abort();
  const auto trimmed = [](std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) {
      s.remove_suffix(1);
    }
    return s;
  };
  const bool decodes = vorl::session::unmarshalNote(u.text).has_value();
  if (!decodes &&
      (u.text.find(trimmed(local)) == std::string::npos || u.text.find(trimmed(remote)) == std::string::npos)) {
    std::abort();
  }
  for (const std::string_view side : {local, remote}) {
    const auto again = vorl::session::unionNoteTexts(u.text, side);
    if (decodes ? sessionTexts(again.text) != sessionTexts(u.text) : trimmed(again.text) != trimmed(u.text)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (const auto first = vorl::session::Unmarshal(in)) roundTrip(*first);
  if (const auto note = vorl::session::unmarshalNote(in)) checkNote(in, *note);
  // The input split at its first NUL byte (or in the middle) as two notes.
  const std::size_t cut = in.find('\0') != std::string_view::npos ? in.find('\0') : in.size() / 2;
  checkTexts(in.substr(0, cut), in.substr(std::min(cut + 1, in.size())));
  return 0;
}
