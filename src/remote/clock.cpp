#include "remote/clock.hpp"

#include <atomic>

namespace qs {

namespace {
std::atomic<std::int64_t> test_offset_ns{0};
}

Instant monotonic_now() { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(test_offset_ns.load()); }

std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

void advance_monotonic_clock_for_tests(std::chrono::nanoseconds by) { test_offset_ns += by.count(); }

}  // namespace qs
