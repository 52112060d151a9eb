// Starting again when the store is locked and the user has no recovery key: everything the locked
// store consists of moves into a new folder "Locked mail, set aside <date time>" of the data
// directory (kept in case the key turns up), the old keyring entries are forgotten, a new empty
// store with a new store key and recovery key is made, and the start routine runs.
// Runs on a worker thread, never the event-loop thread (it waits for the start routine).
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "store/unlock.hpp"

namespace qs {

// The items of a store, in the order they are moved aside.
inline constexpr const char* kStoreItems[] = {"quillstork.db", "quillstork.db-wal", "quillstork.db-shm", "mail",
                                              "remote",        "store.json",        "keys.json"};

// "Locked mail, set aside 2025-03-07 141503" for that local time.
std::string aside_folder_name(const std::tm& local_time);

// Sets the store of `data_dir` aside and starts a new one; answers the aside folder's name.
// `started` is true once the start routine has registered the shared state: then nothing is done.
// Also forgets every "account-*" keyring entry, so an account added later never signs in with a
// password of the set-aside store. Two runs within one second get folders " (2)", " (3)" ... so no
// item of an earlier run is replaced. Throws AppError: the program already open, the folder's
// creation error, "could not move {} aside" (items before it stay moved), the loader's sentence,
// or the start routine's error text unchanged.
std::string start_again(const std::filesystem::path& data_dir, bool started, const RunStart& run_start);

}  // namespace qs
