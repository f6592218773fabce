#include "json/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace vorl::json::scan {
namespace {

// The mask a block should give, byte by byte.
template <unsigned Classes>
unsigned referenceMask(const char* p) {
  unsigned m = 0;
  for (int i = 0; i < kBlockSize; ++i) {
    if (isSpecial<Classes>(p[i])) m |= 1u << i;
  }
  return m;
}

// True when every block form gives the byte-by-byte mask.
template <unsigned Classes>
bool formsAgree(const char* block) {
  unsigned want = referenceMask<Classes>(block);
#if defined(__SSE2__)
  if (Sse2Block(block).mask<Classes>() != want) return false;
#endif
  return PortableBlock(block).mask<Classes>() == want;
}

// For one class set: every byte value at every position, and every pair of
// neighbouring bytes (a true match must not make its neighbour look like one,
// as a borrow between bytes would).
template <unsigned Classes>
void checkMasks() {
  char block[kBlockSize];
  for (int pos = 0; pos < kBlockSize; ++pos) {
    for (int c = 0; c < 256; ++c) {
      std::fill(block, block + kBlockSize, 'a');
      block[pos] = static_cast<char>(c);
      if (!formsAgree<Classes>(block)) {
        ADD_FAILURE() << "classes " << Classes << ": byte " << c << " at " << pos;
        return;
      }
    }
  }
  for (int pos : {0, 7, 8, 14}) {
    for (int c = 0; c < 256; ++c) {
      for (int d = 0; d < 256; ++d) {
        std::fill(block, block + kBlockSize, ' ');
        block[pos] = static_cast<char>(c);
        block[pos + 1] = static_cast<char>(d);
        if (!formsAgree<Classes>(block)) {
          ADD_FAILURE() << "classes " << Classes << ": bytes " << c << ", " << d << " at " << pos;
          return;
        }
      }
    }
  }
}

TEST(BlockScan, MasksMatchByteByByte) {
  checkMasks<Quote>();
  checkMasks<Backslash>();
  checkMasks<Quote | Backslash | Control>();
  checkMasks<Quote | Backslash | NonAscii>();
  checkMasks<Quote | Backslash | Control | NonAscii>();
  checkMasks<Html>();
  checkMasks<Quote | Backslash | Control | NonAscii | Html>();
}

TEST(BlockScan, StoreCopiesTheBlock) {
  const std::string in = "0123456789abcdef";
  char out[kBlockSize] = {};
  PortableBlock(in.data()).store(out);
  EXPECT_EQ(std::string(out, kBlockSize), in);
}

TEST(BlockScan, ChunkMaskHasTheBitOfEachStop) {
  constexpr unsigned kStops = Quote | Backslash | Control;
  for (std::size_t at = 0; at < kChunkSize; ++at) {
    for (char c : {'"', '\\', '\x1f', '\x80', ' '}) {
      std::string s(kChunkSize, 'x');
      s[at] = c;
      s[kChunkSize - 1 - at] = '"';  // a second stop, at the mirrored offset
      const std::uint64_t second = std::uint64_t{1} << (kChunkSize - 1 - at);
      const std::uint64_t want = (isSpecial<kStops>(c) ? std::uint64_t{1} << at : 0) | second;
      EXPECT_EQ(chunkMask<kStops>(s.data()), want) << at << " " << int(c);
    }
  }
}

TEST(BlockScan, FindAcrossBlocksAndTail) {
  // The stop at every offset of a text that has whole blocks and a tail, and
  // texts with no stop at all; nothing past `end` is looked at.
  constexpr unsigned kStops = Quote | Backslash;
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 47u}) {
    std::string plain(len, 'x');
    plain += '"';  // beyond end: must not be found
    const char* end = plain.data() + len;
    EXPECT_EQ(find<kStops>(plain.data(), end), end) << len;
    for (std::size_t at = 0; at < len; ++at) {
      std::string s(len, 'x');
      s[at] = '\\';
      EXPECT_EQ(find<kStops>(s.data(), s.data() + len) - s.data(), static_cast<std::ptrdiff_t>(at)) << len << " " << at;
    }
  }
}

}  // namespace
}  // namespace vorl::json::scan
