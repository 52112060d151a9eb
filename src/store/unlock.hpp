// Unlocking a store whose key the keyring lost: the typed recovery key opens the store key sealed
// in keys.json, which must match the store check in store.json; it goes back into the keyring, the
// key set is loaded again, and then the start routine runs (or, for an older plain database, the
// in-place encryption, which runs it when done).
// Runs on a worker thread, never the event-loop thread: it blocks until the start routine, posted
// to the event loop, has answered. Reads only files and the keyring until every check passed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

// Runs the start routine on the event-loop thread and waits for it (closing the unlock window when
// it succeeds). Answers nullopt on success or the error text.
using RunStart = std::function<std::optional<std::string>()>;

// Unlocks `data_dir` with `code` (the recovery key as typed: any case, blanks, dashes, lines).
// `started` is true once the start routine has registered the shared state: then nothing is done.
// Throws AppError with the sentence to show: the program already open, the recovery key's parse
// sentences, keys.json missing or damaged, "That is a recovery key, but not the one for this
// mail...", a store.json read error or damage, a keyring sentence, the loader's sentence, or the
// start routine's error text unchanged. A failure before the keyring is written changes nothing.
// With a plain database it sets the unlock state to "encrypting", starts the encryption job on its
// own thread and returns at once.
void unlock_store(const std::filesystem::path& data_dir, std::string_view code, bool started,
                  const RunStart& run_start);

}  // namespace qs
