#include "web/memory_budget.hpp"

#include <algorithm>
#include <chrono>

namespace vorl::web {

MemoryBudget::MemoryBudget(std::size_t limit, std::size_t burst, std::function<void()> onDrained)
    : limit_(limit), burst_(burst), onDrained_(std::move(onDrained)) {}

std::size_t MemoryBudget::used() const {
  std::lock_guard lock(mu_);
  return used_;
}

MemoryBudget::Lease::Lease(MemoryBudget& b) : b_(b) {
  std::lock_guard lock(b_.mu_);
  ++b_.leases_;
}

MemoryBudget::Lease::~Lease() {
  bool drained = false;
  {
    std::lock_guard lock(b_.mu_);
    b_.used_ -= held_;
    --b_.leases_;
    if (b_.leases_ == 0) {
      drained = b_.peak_ >= b_.burst_;
      b_.peak_ = 0;
    }
  }
  b_.cv_.notify_all();
  if (drained && b_.onDrained_) b_.onDrained_();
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
  b_.peak_ = std::max(b_.peak_, b_.used_);
}

void MemoryBudget::Lease::settle(std::size_t n) {
  {
    std::lock_guard lock(b_.mu_);
    b_.used_ = b_.used_ - held_ + n;
    held_ = n;
    b_.peak_ = std::max(b_.peak_, b_.used_);
  }
  b_.cv_.notify_all();
}

}  // namespace vorl::web
