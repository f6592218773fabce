// Decodes arbitrary bytes as a session note, of one session and of several.
// Whatever decodes must encode (when its timestamp is writable) and decode
// again to an equal record; a note of several sessions must read back from
// its joined texts unchanged, and the union of its parts must hold each of
// its sessions or a later version of it, and change nothing when repeated.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (const auto first = vorl::session::Unmarshal(in)) roundTrip(*first);
  if (const auto note = vorl::session::unmarshalNote(in)) checkNote(in, *note);
  return 0;
}
