#include "cli/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace vorl::cli {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Room the heap takes each time it grows: address space only, paid for in
// memory when touched.
constexpr int kTopPad = 128 << 20;
// The largest threshold the allocator accepts: strings below it come from
// the heap, whose pages are reused once freed.
constexpr int kMmapThreshold = 32 << 20;

std::uintptr_t heapStart = 0;

}  // namespace

void preferHugeHeap() {
  if (heapStart == 0) {
    heapStart = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    ::mallopt(M_TOP_PAD, kTopPad);
    // Grows the heap now by the pad, so that what follows lands in the range
    // advised below (volatile: a compiler may drop an unused allocation).
    void* volatile grow = std::malloc(std::size_t{1} << 20);
    std::free(grow);
  }
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(kHugePage - 1);
  const std::uintptr_t begin = (heapStart + kHugePage - 1) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace vorl::cli
