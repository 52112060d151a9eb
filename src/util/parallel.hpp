// Spreading a loop over a few short-lived threads, for CPU-bound work of a batch (parsing fetched
// mail, sealing message files) whose items share nothing. Any thread may call it.
#pragma once

#include <cstddef>
#include <functional>

namespace qs {

// Runs `fn(i)` for every i in [0, n), on up to `threads` threads, the caller's among them, and returns
// when all are done. The first exception thrown by `fn` is rethrown then; items not yet started
// after a failure are skipped. `threads` 0 means one per processor, at most 4.
void parallel_for(size_t n, const std::function<void(size_t)>& fn, unsigned threads = 0);

}  // namespace qs
