// The recovery key commands as plain operations: whether keys.json exists and was marked saved,
// marking it saved, the unlock window's state, and showing, replacing and saving the recovery key.
// Showing or replacing a key the user marked as saved first asks the signed-in user to confirm.
// Thread rules: recovery_status, recovery_saved and unlock_state_answer are quick and run on the
// event-loop thread. recovery_show, recovery_new and recovery_save_file block (keyring, dialogs,
// the confirmation) and run on a worker thread, never the event-loop thread.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_dialogs.hpp"
#include "platform/user_confirm.hpp"

namespace qs {

// Both false when keys.json cannot be read or is damaged.
struct RecoveryKeySaved {
  bool exists = false;
  bool saved = false;
};
RecoveryKeySaved recovery_key_saved(const std::filesystem::path& data_dir);

// {"exists", "saved", "status"}: the flags above and the encryption status text.
struct RecoveryStatus {
  bool exists = false;
  bool saved = false;
  std::string status;
};
RecoveryStatus recovery_status(const std::filesystem::path& data_dir);

// Sets "saved" in keys.json, keeping the other members. Throws keys.json's sentences or the I/O
// error.
void recovery_saved(const std::filesystem::path& data_dir);

// {"state", "has_data"}: the unlock state text and whether the data directory (app_data_dir(),
// since no shared state exists while the unlock window is open) holds mail.
struct UnlockStateAnswer {
  std::string state;
  bool has_data = false;
};
UnlockStateAnswer unlock_state_answer();

// Succeeds at once unless keys.json says the key was saved; otherwise runs verify_user on a thread
// of its own and waits. Throws AppError "cancelled" when the user did not confirm, or the
// confirmation's error sentence (also the text of a check that failed outright).
void confirm_user(const std::filesystem::path& data_dir, std::string_view message, const std::string& owner_label,
                  std::shared_ptr<PasswordPrompt> prompt, const PamSetup& pam = {});

// The recovery key text kept in the keyring. Throws the cached key-set failure of a locked store,
// the keyring's sentence, or "The recovery key is not on this computer any more. Make a new one."
std::string read_recovery_key(const std::filesystem::path& data_dir);

// Confirms (when saved), then answers the kept key text.
std::string recovery_show(const std::filesystem::path& data_dir, const std::string& owner_label,
                          std::shared_ptr<PasswordPrompt> prompt, const PamSetup& pam = {});

// Confirms (when saved), then makes a new recovery key, puts it in keys.json (saved false) and the
// keyring together, and answers its text. From then on the previous key no longer unlocks.
std::string recovery_new(const std::filesystem::path& data_dir, const std::string& owner_label,
                         std::shared_ptr<PasswordPrompt> prompt, const PamSetup& pam = {});

// Asks where to save the key (no confirmation) and writes the key file there, created 0600.
// Answers false when the user cancels (nothing written). Throws the key's sentences, the dialog's
// text, or the system's description of a write error.
bool recovery_save_file(const std::filesystem::path& data_dir, const std::string& owner_label, FileDialogs& dialogs);

// The key file's nine CR LF lines for `key`, made on the local date `date`, for `computer`.
std::string recovery_key_file_text(std::string_view key, const std::tm& date, std::string_view computer);
// COMPUTERNAME when it is set to non-empty valid UTF-8, else "this computer".
std::string computer_name();

}  // namespace qs
