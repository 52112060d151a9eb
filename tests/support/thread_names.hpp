// The names of this process's threads as the kernel shows them (/proc/self/task/*/comm), for tests
// that watch the program's threads come and go.
#pragma once

#include <cstddef>
#include <string_view>

namespace qs::test {

// How many threads are named exactly `name` and keep that name (not a helper just started).
std::size_t threads_named(std::string_view name);
// Whether a thread's name begins with `prefix`.
bool thread_running(std::string_view prefix);

}  // namespace qs::test
