// Taking remote access away again: forgetting a computer (its remembered rows and its sessions),
// withdrawing an account from remote access, and deleting the staging folders of ended sessions.
// The callers hold the main database lock for the forget calls; these take the session map's lock
// after their DELETE and never do file work under it. No failure is reported: a DELETE that fails
// leaves its rows, a folder that cannot be removed waits for the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "remote/host.hpp"
#include "remote/sessions.hpp"

namespace qs {

// Every row and every session of the device id. Returns the ids of the sessions it ended.
std::vector<std::string> forget_device(Guarded<SessionMap>& sessions, Db& db, const std::string& device_id);

// A computer's own "forget": only the rows of `accounts`, and only those accounts taken from the
// device's sessions; a session left without an account ends. Returns the ended sessions' ids.
std::vector<std::string> forget_device_within(Guarded<SessionMap>& sessions, Db& db, const std::string& device_id,
                                              const std::vector<std::int64_t>& accounts);

// After an account is deleted, archived or given a new password: its rows go, it leaves every
// session, sessions left without an account end and their staging folders are deleted.
void forget_account_devices(const RemoteHost& host, Db& db, std::int64_t account_id);

void remove_staged_uploads(const std::filesystem::path& data_dir, const std::vector<std::string>& session_ids);

// data_dir/"staging"/"remote"/session id
std::filesystem::path session_staging_folder(const std::filesystem::path& data_dir, const std::string& session_id);

}  // namespace qs
