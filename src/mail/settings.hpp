// The settings as the desktop and remote sessions see them: which keys each may read and write,
// the two values computed for the desktop (the data directory and the encryption status), the
// longest value stored, and the attachment indexer's wake-up when its switch changes.
//
// Thread rules: any thread. The main connection's lock is held for the store steps only; the
// indexer's wake channel is locked after it is released. Throws "That setting cannot be changed" or
// the store's error text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "store/scope.hpp"
#include "store/sqlite.hpp"
#include "sync/context.hpp"
#include "util/guarded.hpp"

namespace qs {

// The longest value, in bytes, that a setting may hold.
inline constexpr std::size_t kMaxSettingValue = 100000;

// True when the scope may write the key: the desktop's nine keys and "archive_local_" followed by
// a signed 64-bit decimal number; a session's three keys.
bool is_writable_setting(const Scope& scope, std::string_view key);

// Every stored setting (rows that are not text are left out). The desktop also gets "data_dir" and
// "encryption", replacing stored rows of those keys; a session sees only its three keys.
std::map<std::string, std::string> get_settings_in_scope(Guarded<Db>& main_db, const std::filesystem::path& data_dir,
                                                         const Scope& scope);

// Stores the value unchanged; writing "index_attachments" then wakes the indexer if it runs.
void set_setting_in_scope(Guarded<Db>& main_db, IndexerWake& indexer_wake, const Scope& scope, std::string_view key,
                          std::string_view value);

}  // namespace qs
