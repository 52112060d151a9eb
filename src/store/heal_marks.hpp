// Reading again the messages that an older version marked as unreadable (`read_failure`). It
// marked a message whenever its reader failed, whatever the cause, so a reader that could not be
// started or was killed from outside left honest mail marked for good. The store's migrations list
// the messages marked then in `marks_to_heal`; this step reads each once more, through a reader
// with the usual limits, one at a time:
// - one that now reads with less failing gets back what storing derives from it (sender, subject,
//   date, text for search, attachment names) with its lesser mark, and the attachment indexer
//   takes it again;
// - one that fails again by its own fault keeps its mark;
// either leaves the list. When no reader can be had, for a cause that is not the message's, the
// step ends with the rest still listed, for the next start. An empty list is the record that the
// step is done, and messages marked from then on are listed only by list_for_healing.
//
// Thread rules: the thread "qs-heal" with its own connection; each message is rewritten in a
// transaction of its own, checked again inside it against a change made meanwhile.
#pragma once

#include <cstddef>
#include <filesystem>

#include "store/sqlite.hpp"

namespace qs {

struct HealPass {
  std::size_t read = 0;           // listed messages read again
  std::size_t healed = 0;         // of them, those whose mark was taken off or lessened
  bool waits_for_reader = false;  // ended early: no reader could be had (logged)
};

// Lists the message `id` to be read again at the next start: it was marked only because its
// reading failed on every fresh reader, for causes that were not plainly its own.
void list_for_healing(Db& db, std::int64_t id);

// One pass over the list on `db`. With `yield`, it waits between two messages as long as the last
// one took, so that it takes at most half of one processor from the program's own work. Throws the
// database error.
HealPass heal_marked_messages(Db& db, const std::filesystem::path& data_dir, bool yield = true);

// Starts the pass on the detached thread "qs-heal", which opens its own connection to `db_path`
// and ends after the pass; any failure is written to the log. Answers whether it started; one that
// did not leaves the list for the next start.
bool start_mark_healing(std::filesystem::path db_path, std::filesystem::path data_dir);

}  // namespace qs
