#include "web/memory_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace vorl::web {
namespace {

using namespace std::chrono_literals;

// A reservation past the limit waits for another page to give memory back;
// when every page would wait, one goes ahead; a lease gives back all it holds.
TEST(MemoryBudget, WaitsForOthersButNeverInACircle) {
  MemoryBudget b(100);
  auto a = b.lease();
  a->reserve(80);

  auto second = std::async(std::launch::async, [&] {
    auto l = b.lease();
    l->reserve(40);  // waits: a can still give back
    return b.used();
  });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  a.reset();
  EXPECT_EQ(second.get(), 40u);
  EXPECT_EQ(b.used(), 0u);

  // Alone, a page larger than the budget is served anyway.
  auto big = b.lease();
  big->reserve(500);
  EXPECT_EQ(b.used(), 500u);
  big->settle(10);
  EXPECT_EQ(b.used(), 10u);

  // Two pages both over the budget: the second to ask goes ahead.
  auto other = b.lease();
  std::atomic<bool> cancelled{false};
  auto waiter = std::async(std::launch::async, [&] { big->reserve(200, &cancelled); });
  std::this_thread::sleep_for(50ms);
  other->reserve(200);  // everyone else waits: this one proceeds
  EXPECT_EQ(b.used(), 210u);
  cancelled = true;  // the waiter's client left: it stops waiting
  EXPECT_EQ(waiter.wait_for(2s), std::future_status::ready);
}

}  // namespace
}  // namespace vorl::web
