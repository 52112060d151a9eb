// The attachment indexer: while the setting `index_attachments` is exactly "1", the thread
// "qs-indexer" takes stored messages with attachments not yet indexed, newest first, 20 at a time,
// and writes the text of their attachments into the `attachments` column of their full-text rows.
// Otherwise, and after an empty batch, it merges the full-text index's segments a step at a time
// (a search reads every segment, and every stored batch adds one), then waits up to 120 s or until
// the setting is written again. When no reader can be had, indexing waits as long, merging does not.
// Thread rules: one thread with its own connection; every statement commits by itself. The setting
// operation reaches it only through the wake-up channel (IndexerWake in sync/context.hpp). The text
// of an attachment comes from content/attachment_text.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "store/sqlite.hpp"
#include "util/channel.hpp"

namespace qs {

// An empty wake-up for the indexer.
struct Wake {};

inline constexpr std::size_t kIndexBatch = 20;
inline constexpr std::chrono::seconds kIndexerIdleWait{120};
// One merge step writes at most this many index pages (a few tens of milliseconds of the
// database's write lock), and the next waits this long.
inline constexpr std::int64_t kMergePages = 200;
inline constexpr std::chrono::milliseconds kMergePause{50};

// One cycle on `db`: when the setting is "1", indexes the next batch and answers how many messages
// it handled (each is marked indexed, readable or not); 0 when the setting is off or nothing waits.
// Throws ReaderUnavailable when a reader could not be had for a cause that is not the message's:
// that message and those after it are left unmarked for a later batch.
std::size_t index_next_batch(Db& db, const std::filesystem::path& data_dir);

// One step of merging the full-text index's segments (two of a level at a time, as the store's
// migrations set it); true when it merged something, false when nothing was left to merge or the
// step failed (written to the log).
bool merge_full_text_step(Db& db);

// The thread's body: opens its own connection to `db_path` (when that fails it writes why to the
// log and ends) and cycles until the wake-up channel has no sender left.
void attachment_indexer(Receiver<Wake> wake, const std::filesystem::path& db_path,
                        const std::filesystem::path& data_dir);

// Starts attachment_indexer on a thread named "qs-indexer". Throws std::system_error when the
// thread cannot be started.
std::thread start_attachment_indexer(Receiver<Wake> wake, std::filesystem::path db_path,
                                     std::filesystem::path data_dir);

}  // namespace qs
