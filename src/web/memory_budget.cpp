/*
 * Keeps the budget's counters under one mutex: a lease counts itself in on creation, reserve may
 * wait on the condition variable, and destruction or settle gives bytes back and notifies the
 * waiters.
 */
#include "web/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vorl::web {

std::size_t defaultPageMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  // A failed sysconf leaves total 0, so the clamp returns the 64 MiB floor; 16 GiB of memory gives
  // 4 GiB, clamped to 1 GiB.
  std::size_t total = pages > 0 && size > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(size) : 0;
  return std::clamp(total / 4, std::size_t{64} << 20, std::size_t{1} << 30);
}

std::size_t MemoryBudget::used() const {
  std::lock_guard lock(mu_);
  return used_;
}

MemoryBudget::Lease::Lease(MemoryBudget& b) : b_(b) {
  std::lock_guard lock(b_.mu_);
  ++b_.leases_;
}

MemoryBudget::Lease::~Lease() {
  {
    std::lock_guard lock(b_.mu_);
    b_.used_ -= held_;
    --b_.leases_;
  }
  b_.cv_.notify_all();
}

void MemoryBudget::Lease::reserve(std::size_t n, const std::atomic<bool>* cancelled) {
  std::unique_lock lock(b_.mu_);
  ++b_.waiting_;
  // Waits are bounded so that a raised cancellation flag, which does not
  // notify, is seen soon.
  while (b_.used_ + n > b_.limit_ && b_.waiting_ < b_.leases_ &&
         !(cancelled != nullptr && cancelled->load(std::memory_order_relaxed))) {
    b_.cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  --b_.waiting_;
  b_.used_ += n;
  held_ += n;
}

void MemoryBudget::Lease::settle(std::size_t n) {
  {
    std::lock_guard lock(b_.mu_);
    b_.used_ = b_.used_ - held_ + n;
    held_ = n;
  }
  b_.cv_.notify_all();
}

}  // namespace vorl::web
