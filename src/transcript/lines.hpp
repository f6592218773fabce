#pragma once
// The line splitter under every transcript reader: lines end at a line feed,
// a carriage return before it is dropped, and a last line without one still
// counts. The buffer starts at 1 MiB and doubles up to 16 MiB; a line that
// does not fit ends reading with an error whose text ends in "token too long".
//
// While a hold is on, lines already handed out stay in the buffer, so that
// format detection can look at the first lines and the chosen reader then
// reads the stream from its start again.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "transcript/transcript.hpp"

namespace vorl::transcript {

class LineReader {
 public:
  explicit LineReader(const ReadFn& read);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, valid until the next call; nullopt at the end of input.
  Result<std::optional<std::string_view>> next();

  // From here on keep every byte read (up to the 16 MiB buffer).
  void hold();
  // Goes back to where hold() was called and stops holding.
  void rewind();

  // Everything from the current position to the end of input, in one string
  // (for formats that are one JSON document).
  Result<std::string> rest();

 private:
  Result<bool> fill();  // false at the end of input

  const ReadFn& read_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_;
  std::size_t origin_ = 0;   // first byte held
  std::size_t start_ = 0;    // first byte of the current line
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  std::size_t end_ = 0;      // end of the data in buf_
  bool eof_ = false;
  bool hold_ = false;
};

}  // namespace vorl::transcript
