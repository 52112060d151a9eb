#include "util/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qs {
namespace {

TEST(ParallelFor, EveryItemOnceOnSeveralThreads) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{1000}}) {
    std::vector<std::atomic<int>> seen(n);
    std::mutex lock;
    std::set<std::thread::id> threads;
    parallel_for(
        n,
        [&](size_t i) {
          ++seen[i];
          std::lock_guard guard(lock);
          threads.insert(std::this_thread::get_id());
        },
        4);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "item " << i << " of " << n;
    EXPECT_LE(threads.size(), std::min<size_t>(n, 4));
  }
}

TEST(ParallelFor, FirstFailureIsRethrownAfterAllStop) {
  std::atomic<int> running{0}, done{0};
  EXPECT_THROW(parallel_for(
                   100,
                   [&](size_t i) {
                     ++running;
                     if (i == 5) throw std::runtime_error("item 5 failed");
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     ++done;
                     --running;
                   },
                   4),
               std::runtime_error);
  // Nothing runs on after the call returned, and the items after the failure were skipped.
  const int after = done.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done.load(), after);
  EXPECT_LT(after, 99);
}

}  // namespace
}  // namespace qs
