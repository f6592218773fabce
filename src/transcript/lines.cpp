#include "transcript/lines.hpp"

#include <algorithm>
#include <cstring>

namespace vorl::transcript {

namespace {
constexpr std::size_t kStartBuffer = 1024 * 1024;
constexpr std::size_t kMaxBuffer = 16 * 1024 * 1024;
}  // namespace

LineReader::LineReader(const ReadFn& read)
    : read_(read), buf_(std::make_unique_for_overwrite<char[]>(kStartBuffer)), cap_(kStartBuffer) {}

void LineReader::hold() {
  hold_ = true;
  origin_ = start_;
}

void LineReader::rewind() {
  hold_ = false;
  start_ = origin_;
  scanned_ = 0;
}

Result<bool> LineReader::fill() {
  if (eof_) return false;
  // Make room: move what must be kept to the front, or grow the buffer.
  std::size_t keep = hold_ ? origin_ : start_;
  if (keep > 0) {
    std::memmove(buf_.get(), buf_.get() + keep, end_ - keep);
    end_ -= keep;
    start_ -= keep;
    origin_ -= std::min(origin_, keep);
  }
  if (end_ == cap_) {
    if (cap_ >= kMaxBuffer) return fail("transcript line of 16 MiB or more: token too long");
    std::size_t ncap = std::min(cap_ * 2, kMaxBuffer);
    auto nbuf = std::make_unique_for_overwrite<char[]>(ncap);
    std::memcpy(nbuf.get(), buf_.get(), end_);
    buf_ = std::move(nbuf);
    cap_ = ncap;
  }
  auto n = read_(buf_.get() + end_, cap_ - end_);
  if (!n) return fail(n.error());
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  end_ += *n;
  return true;
}

Result<std::optional<std::string_view>> LineReader::next() {
  for (;;) {
    const char* base = buf_.get();
    const void* nl = std::memchr(base + start_ + scanned_, '\n', end_ - start_ - scanned_);
    if (nl != nullptr) {
      std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
      std::size_t len = pos - start_;
      if (len > 0 && base[pos - 1] == '\r') --len;
      std::string_view line(base + start_, len);
      start_ = pos + 1;
      scanned_ = 0;
      return line;
    }
    scanned_ = end_ - start_;
    if (eof_) {
      if (start_ == end_) return std::optional<std::string_view>{};
      std::size_t len = end_ - start_;
      if (base[end_ - 1] == '\r') --len;
      std::string_view line(base + start_, len);
      start_ = end_;
      scanned_ = 0;
      return line;
    }
    auto more = fill();
    if (!more) return fail(more.error());
  }
}

Result<std::string> LineReader::rest() {
  std::string out(buf_.get() + start_, end_ - start_);
  start_ = end_;
  scanned_ = 0;
  if (eof_) return out;
  char chunk[1 << 16];
  for (;;) {
    auto n = read_(chunk, sizeof chunk);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(chunk, *n);
  }
  eof_ = true;
  return out;
}

}  // namespace vorl::transcript
