// The sync engine's threads: started detached under a name that shows in /proc and debuggers
// ("qs-sync-7", "qs-idle-7"), and counted while they run, so that a test can wait for every one of
// them to end before its process does. Any thread.
#pragma once

#include <functional>
#include <string>

namespace qs {

// Starts `body` on a new detached thread named `name` (cut to the 15 bytes Linux allows).
// Answers false when the thread could not be created; nothing is reported otherwise.
bool spawn_named_thread(std::string name, std::function<void()> body);

// How many threads started here have not ended yet.
int running_sync_threads();

}  // namespace qs
