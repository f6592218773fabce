#pragma once
// The memory that the pages being built and sent at one time may take
// together. Each page holds a lease; before the page's buffers grow (git's
// output, the rendered page) the growth is reserved on the lease, and the
// lease gives all of it back when the answer has been written.
//
// A reservation that would pass the limit waits until others give memory
// back, unless every other page is waiting too: then it goes ahead, so that
// pages never wait on each other in a circle and a page larger than the
// whole budget is still served (alone, as far as possible).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace vorl::web {

// The default limit: a quarter of the machine's memory, at most 1 GiB and at
// least 64 MiB.
std::size_t defaultPageMemory();

class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  class Lease {
   public:
    explicit Lease(MemoryBudget& b);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Reserves n more bytes, waiting while the budget is spent and other
    // pages can still give memory back. Stops waiting once `cancelled` is
    // raised.
    void reserve(std::size_t n, const std::atomic<bool>* cancelled = nullptr);
    // Makes the lease hold exactly n bytes (what the finished answer keeps),
    // without waiting.
    void settle(std::size_t n);
    std::size_t held() const { return held_; }

   private:
    MemoryBudget& b_;
    std::size_t held_ = 0;
  };

  std::shared_ptr<Lease> lease() { return std::make_shared<Lease>(*this); }

  std::size_t used() const;
  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t used_ = 0;
  std::size_t leases_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace vorl::web
