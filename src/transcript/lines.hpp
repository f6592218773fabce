#pragma once
// The line splitter under every transcript reader: lines end at a line feed,
// a carriage return before it is dropped, and a last line without one still
// counts. The buffer starts at 1 MiB and doubles up to 16 MiB; a line that
// does not fit ends reading with an error whose text ends in "token too long".
//
// While a hold is on, lines already handed out stay in the buffer, so that
// format detection can look at the first lines and the chosen reader then
// reads the stream from its start again.
//
// The buffer lives in an anonymous mapping of its own that grows with
// mremap, which moves page tables rather than bytes, and that asks for huge
// pages: a growing buffer is never copied, and filling a large one costs a
// few page faults per 2 MiB instead of one per 4 KiB.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "transcript/transcript.hpp"

namespace vorl::transcript {

// A growable byte buffer in an anonymous mapping (see above).
class MappedBuffer {
 public:
  MappedBuffer() = default;
  ~MappedBuffer();
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  // Makes the capacity at least n bytes; what the buffer holds stays.
  Status reserve(std::size_t n);
  char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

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

  // For formats that are one JSON document, read piece by piece: the bytes
  // read but not consumed yet (valid until the next readMore), consuming
  // them, and reading more after them. readMore keeps the unread bytes,
  // growing the buffer without limit when they fill it (a document holds
  // values of any size), and returns false at the end of input.
  std::string_view unread() const { return {buf_.data() + start_, end_ - start_}; }
  void consume(std::size_t n) {
    start_ += n;
    scanned_ = 0;
  }
  Result<bool> readMore();
  bool atEnd() const { return eof_; }

 private:
  // Reads more input; grows the buffer up to limit bytes when it is full.
  // false at the end of input.
  Result<bool> fill(std::size_t limit);

  const ReadFn& read_;
  MappedBuffer buf_;
  std::size_t cap_ = 0;      // bytes of buf_ in use for lines
  std::size_t origin_ = 0;   // first byte held
  std::size_t start_ = 0;    // first byte of the current line
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  std::size_t end_ = 0;      // end of the data in buf_
  bool eof_ = false;
  bool hold_ = false;
};

}  // namespace vorl::transcript
