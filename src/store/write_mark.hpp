// Message files of transactions that never ended. A process killed after writing a message's
// sealed file and before committing its row leaves a file that no row names, and no rollback hook
// runs. So, before such a file is written, the highest message id it may carry is recorded on disk
// (the write mark, "mail/write-mark", a few ids ahead so that a long first sync writes it rarely),
// and the start routine removes the files whose ids lie above the highest committed id, up to the
// mark.
// Any thread: one process-wide lock guards the copy of each data directory's mark and is held while
// the mark is written.
#pragma once

#include <cstdint>
#include <filesystem>

#include "store/sqlite.hpp"

namespace qs {

// The mark runs this many ids ahead of the file being written: one durable write of the mark per
// this many stored messages, and at most this many ids (per account folder) tried at each start.
inline constexpr std::int64_t kWriteMarkAhead = 1024;

// Makes the write mark of `data_dir` at least `id`, durably, before the caller writes the file of
// message `id` inside its transaction. Throws the I/O error.
void reserve_message_file_ids(const std::filesystem::path& data_dir, std::int64_t id);

// The start routine's step, before anything stores a message: removes the sealed and temporary
// message files whose ids lie above the highest committed message id, up to the write mark; with
// no usable mark, every such file below "mail" (and the mark is then written), but only the
// temporary ones when no message was ever committed. Runs under the store's write lock, so no
// other connection's open transaction can lose its files; when the lock cannot be had within the
// busy time-out, nothing is removed and the skip is logged. Missing files are no error. Throws
// the database error.
void remove_uncommitted_files(Db& db, const std::filesystem::path& data_dir);

}  // namespace qs
