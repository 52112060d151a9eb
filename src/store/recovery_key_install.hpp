// Putting a new recovery key in place: keys.json (the store key wrapped under it) and the keyring
// entry "recovery-key" (its text, to show and save again) must always name the same key, or the key
// the user is shown would not open the store. So keys.json is written to its temporary sibling
// first, the entry is saved, and only then does the rename make the new keys.json count; when the
// entry cannot be saved the temporary file is removed and the old pair stays as it was.
// Any thread. REQUIRES: the caller holds key_file_mutex() (key_file.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qs {

// Wraps `store_key` under `recovery_key` (formatted, as new_recovery_key gives it) with a new salt,
// saved false, and installs it with the keyring entry as above. Throws AppError: the recovery key's
// parse sentence, the I/O error, or the keyring's "could not save ..." sentence.
void install_recovery_key(const std::filesystem::path& data_dir, const std::array<std::uint8_t, 32>& store_key,
                          std::string_view recovery_key);

}  // namespace qs
