#include "transcript/lines.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>

namespace vorl::transcript {

namespace {
constexpr std::size_t kStartBuffer = 1024 * 1024;
constexpr std::size_t kMaxBuffer = 16 * 1024 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kDocumentBuffer = 8 * 1024 * 1024;
}  // namespace

MappedBuffer::~MappedBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

Status MappedBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return {};
  // Whole huge pages, and at least twice the old size so that a buffer grown
  // step by step is remapped only a few times.
  std::size_t cap = std::max(n, capacity_ * 2);
  cap = (cap + kHugePage - 1) / kHugePage * kHugePage;
  void* p = data_ == nullptr
                ? ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(data_, capacity_, cap, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return fail("transcript buffer of " + std::to_string(cap) + " bytes: " + std::strerror(errno));
  // Only a hint: without huge pages the buffer works the same, more slowly.
  ::madvise(p, cap, MADV_HUGEPAGE);
  data_ = static_cast<char*>(p);
  capacity_ = cap;
  return {};
}

LineReader::LineReader(const ReadFn& read) : read_(read) {}

void LineReader::hold() {
  hold_ = true;
  origin_ = start_;
}

void LineReader::rewind() {
  hold_ = false;
  start_ = origin_;
  scanned_ = 0;
}

Result<bool> LineReader::fill(std::size_t limit) {
  if (eof_) return false;
  // Make room: move what must be kept to the front, or grow the buffer.
  std::size_t keep = hold_ ? origin_ : start_;
  if (keep > 0) {
    std::memmove(buf_.data(), buf_.data() + keep, end_ - keep);
    end_ -= keep;
    start_ -= keep;
    origin_ -= std::min(origin_, keep);
  }
  if (end_ == cap_) {
    if (cap_ >= limit) return fail("transcript line of 16 MiB or more: token too long");
    std::size_t ncap = cap_ == 0 ? kStartBuffer : std::min(cap_ * 2, limit);
    if (auto ok = buf_.reserve(ncap); !ok) return fail(ok.error());
    cap_ = ncap;
  }
  auto n = read_(buf_.data() + end_, cap_ - end_);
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
    const char* base = buf_.data();
    const void* nl = end_ > start_ + scanned_ ? std::memchr(base + start_ + scanned_, '\n', end_ - start_ - scanned_)
                                              : nullptr;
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
    auto more = fill(kMaxBuffer);
    if (!more) return fail(more.error());
  }
}

Result<bool> LineReader::readMore() {
  // Documents are read in large pieces: few reads, and few values that
  // straddle the end of the buffer and have to be looked at again.
  if (cap_ < kDocumentBuffer) {
    if (auto ok = buf_.reserve(kDocumentBuffer); !ok) return fail(ok.error());
    cap_ = kDocumentBuffer;
  }
  return fill(SIZE_MAX);
}

}  // namespace vorl::transcript
