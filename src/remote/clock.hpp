// The two clocks of the remote server. Access decisions (session idle time, sign-in locks) use the
// monotonic clock, which tests may move forward instead of waiting; stored and shown times are
// whole Unix seconds of the wall clock. Any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace qs {

using Instant = std::chrono::steady_clock::time_point;

Instant monotonic_now();
// Whole seconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
std::int64_t unix_now();

// Tests only: moves the monotonic clock forward for every later monotonic_now().
void advance_monotonic_clock_for_tests(std::chrono::nanoseconds by);

}  // namespace qs
