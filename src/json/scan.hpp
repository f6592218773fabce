#pragma once
// Block scan of JSON string bodies: finds, sixteen bytes at a time, the bytes
// that end a run of plain text inside a string (the quote, the backslash,
// control bytes, for the decoder the first byte of non-ASCII text, and for
// the writer the HTML-sensitive < > &). Nearly all the bytes of notes and
// transcripts sit in string bodies, so the validator, the string skipper, the
// decoder and the writer all scan through this one primitive.
//
// SSE2 (always present on x86-64) tests a block in a few instructions. Other
// machines use the portable form, which tests the block as two 64-bit words
// and yields the same masks; both forms are always compiled so that tests
// can hold them against each other.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorl::json::scan {

// Classes of bytes a scan can look for; combine them with |.
enum : unsigned {
  Quote = 1,      // '"'
  Backslash = 2,  // '\\'
  Control = 4,    // below 0x20
  NonAscii = 8,   // 0x80 and above
  Html = 16,      // '<', '>' and '&'
};

constexpr std::ptrdiff_t kBlockSize = 16;

// True when byte c belongs to one of the classes.
template <unsigned Classes>
constexpr bool isSpecial(char c) {
  auto u = static_cast<unsigned char>(c);
  return ((Classes & Quote) && u == '"') || ((Classes & Backslash) && u == '\\') || ((Classes & Control) && u < 0x20) ||
         ((Classes & NonAscii) && u >= 0x80) || ((Classes & Html) && (u == '<' || u == '>' || u == '&'));
}

// Sixteen bytes as two 64-bit words. The tests are exact per byte (no borrow
// crosses from one byte into the next), so a mask never flags a plain byte.
class PortableBlock {
 public:
  explicit PortableBlock(const char* p) { std::memcpy(words_, p, sizeof words_); }

  void store(char* dst) const { std::memcpy(dst, words_, sizeof words_); }

  // Bit i is set when byte i belongs to one of the classes.
  template <unsigned Classes>
  unsigned mask() const {
    return highBits<Classes>(words_[0]) | (highBits<Classes>(words_[1]) << 8);
  }

 private:
  template <unsigned Classes>
  static unsigned highBits(std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    // The high bit of each byte of the result is set when that byte of x is
    // zero: adding 0x7F to the low seven bits sets it for any other value.
    auto zeroBytes = [](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x); };
    std::uint64_t hit = 0;
    if constexpr ((Classes & Quote) != 0) hit |= zeroBytes(w ^ (kOnes * '"'));
    if constexpr ((Classes & Backslash) != 0) hit |= zeroBytes(w ^ (kOnes * '\\'));
    // Adding 0x60 to the low seven bits reaches 0x80 from 0x20 up.
    if constexpr ((Classes & Control) != 0) hit |= ~(((w & kLow7) + kOnes * 0x60) | w);
    if constexpr ((Classes & NonAscii) != 0) hit |= w;
    if constexpr ((Classes & Html) != 0) {
      hit |= zeroBytes(w ^ (kOnes * '<')) | zeroBytes(w ^ (kOnes * '>')) | zeroBytes(w ^ (kOnes * '&'));
    }
    hit = (hit >> 7) & kOnes;
    // Gathers bit 8i into bit 56 + i (the partial products never overlap).
    return static_cast<unsigned>((hit * 0x0102040810204080ULL) >> 56);
  }

  std::uint64_t words_[2];
};

#if defined(__SSE2__)
class Sse2Block {
 public:
  explicit Sse2Block(const char* p) : v_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) {}

  void store(char* dst) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v_); }

  // Bit i is set when byte i belongs to one of the classes.
  template <unsigned Classes>
  unsigned mask() const {
    __m128i m = _mm_setzero_si128();
    if constexpr ((Classes & Quote) != 0) m = _mm_or_si128(m, _mm_cmpeq_epi8(v_, _mm_set1_epi8('"')));
    if constexpr ((Classes & Backslash) != 0) m = _mm_or_si128(m, _mm_cmpeq_epi8(v_, _mm_set1_epi8('\\')));
    if constexpr ((Classes & Control) != 0) {
      // v <= 0x1F (unsigned) exactly when max(v, 0x1F) == 0x1F.
      const __m128i c1f = _mm_set1_epi8(0x1F);
      m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_max_epu8(v_, c1f), c1f));
    }
    if constexpr ((Classes & NonAscii) != 0) m = _mm_or_si128(m, v_);  // movemask takes the high bit
    if constexpr ((Classes & Html) != 0) {
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v_, _mm_set1_epi8('<')));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v_, _mm_set1_epi8('>')));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v_, _mm_set1_epi8('&')));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  }

 private:
  __m128i v_;
};
using Block = Sse2Block;
#else
using Block = PortableBlock;
#endif

// Four blocks at once: long runs of plain text cost one test per 64 bytes.
constexpr std::ptrdiff_t kChunkSize = 4 * kBlockSize;

// Bit i is set when byte i of the 64 bytes at p belongs to one of the
// classes.
template <unsigned Classes>
inline std::uint64_t chunkMask(const char* p) {
  std::uint64_t m = 0;
  for (int i = 0; i < kChunkSize / kBlockSize; ++i) {
    m |= std::uint64_t{Block(p + i * kBlockSize).template mask<Classes>()} << (i * kBlockSize);
  }
  return m;
}

// The first position in [p, end) holding a byte of the classes, or end.
template <unsigned Classes>
inline const char* find(const char* p, const char* end) {
  while (end - p >= kBlockSize) {
    if (unsigned m = Block(p).mask<Classes>(); m != 0) return p + std::countr_zero(m);
    p += kBlockSize;
  }
  while (p < end && !isSpecial<Classes>(*p)) ++p;
  return p;
}

}  // namespace vorl::json::scan
