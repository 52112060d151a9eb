// How long sync workers and IDLE watchers wait. The defaults are the program's; tests shorten them
// to watch the same logic run in seconds.
#pragma once

#include <chrono>

namespace qs {

struct SyncTimings {
  // The worker's wait after a failed pass, after a good one on a server with IDLE, and without.
  std::chrono::milliseconds after_error{30'000};
  std::chrono::milliseconds with_idle{300'000};
  std::chrono::milliseconds without_idle{90'000};
  // One IDLE cycle at most; then request 1 goes to the worker whatever happened.
  std::chrono::milliseconds idle_cycle{240'000};
  // The watcher's pause after a failure: this many sleeps of `idle_pause_step`, the stop flag read
  // before each.
  int idle_pause_steps = 30;
  std::chrono::milliseconds idle_pause_step{1'000};
};

}  // namespace qs
