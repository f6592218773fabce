// Holds the streaming note check against unmarshalNote on arbitrary bytes:
// the first two input bytes choose how much of the prompt to keep and how
// the rest is cut into pieces. Both must accept the same notes and count the
// same sessions, and the check must keep exactly the start of the first
// session's prompt as unmarshalNote decodes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session/note_scan.hpp"
#include "session/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t keep = data[0] % 130;
  std::uint32_t cuts = data[1];
  const std::string_view note(reinterpret_cast<const char*>(data + 2), size - 2);

  vorl::session::NoteScan scan(keep);
  for (std::size_t at = 0; at < note.size();) {
    // Pieces of 1 to 16 bytes, or the whole rest when the pattern says so.
    cuts = cuts * 1103515245u + 12345u;
    const std::size_t piece = data[1] >= 0xF0 ? note.size() : 1 + ((cuts >> 16) % 16);
    scan.feed(note.substr(at, piece));
    at += piece;
  }

  const auto decoded = vorl::session::unmarshalNote(note);
  if (scan.finish() != decoded.has_value()) std::abort();
  if (!decoded) return 0;
  if (scan.promptStart() != std::string_view(decoded->front().session.Prompt).substr(0, keep)) std::abort();
  if (scan.sessions() != decoded->size()) std::abort();
  return 0;
}
