// An account's folder for a role ("inbox", "sent", "drafts", "archive", "junk", "trash"): the inbox of
// an inbox pass, the targets of moves to archive, junk and trash, and the folders that drafts and
// sent copies are filed in. Runs on the caller's connection (inside its transaction when it has
// one) and takes no lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/folders.hpp"
#include "store/sqlite.hpp"

namespace qs {

// The account's folder with exactly this role (compared with case), with its unread and total
// counts; of several, the one with the lowest id; nullopt when none has it. Throws the store's error.
std::optional<Folder> find_role_folder(Db& db, std::int64_t account_id, std::string_view role);

}  // namespace qs
