#include "commands/recovery.hpp"

#include <openssl/crypto.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "commands/texts.hpp"
#include "platform/data_dir.hpp"
#include "platform/texts.hpp"
#include "store/encryption_status.hpp"
#include "store/file_key_cache.hpp"
#include "store/key_file.hpp"
#include "store/recovery_key.hpp"
#include "store/recovery_key_install.hpp"
#include "store/store_key.hpp"
#include "store/unlock_state.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// "7 March 2025": the day without a leading zero and the English month, whatever the locale.
std::string english_date(const std::tm& t) {
  const int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  return std::to_string(t.tm_mday) + " " + kMonths[month] + " " + std::to_string(t.tm_year + 1900);
}

struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

RecoveryKeySaved recovery_key_saved(const fs::path& data_dir) {
  try {
    KeyFile file = read_key_file(data_dir);
    return RecoveryKeySaved{true, file.saved};
  } catch (const AppError&) {
    return RecoveryKeySaved{};
  }
}

RecoveryStatus recovery_status(const fs::path& data_dir) {
  RecoveryKeySaved flags = recovery_key_saved(data_dir);
  return RecoveryStatus{flags.exists, flags.saved, read_encryption_status()};
}

void recovery_saved(const fs::path& data_dir) { mark_key_file_saved(data_dir); }

UnlockStateAnswer unlock_state_answer() {
  return UnlockStateAnswer{read_unlock_state(), has_stored_mail(app_data_dir())};
}

void confirm_user(const fs::path& data_dir, std::string_view message, const std::string& owner_label,
                  std::shared_ptr<PasswordPrompt> prompt, const PamSetup& pam) {
  if (!recovery_key_saved(data_dir).saved) return;
  UserCheck outcome;
  try {
    auto check = std::async(std::launch::async, [prompt, owner_label, text = std::string(message), pam] {
      return verify_user(prompt.get(), owner_label, text, pam);
    });
    outcome = check.get();
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError(error_text(e));
  }
  if (outcome == UserCheck::Dismissed) throw AppError(std::string(platform_texts::kCancelled));
  if (outcome == UserCheck::Refused) throw AppError(std::string(platform_texts::kWrongPassword));
}

std::string read_recovery_key(const fs::path& data_dir) {
  (void)file_key_for(data_dir);  // a locked store has no readable recovery key
  std::optional<std::string> kept = read_secret(kRecoveryKeyUser);
  if (!kept) throw AppError(std::string(command_texts::kKeyGone));
  return *kept;
}

std::string recovery_show(const fs::path& data_dir, const std::string& owner_label,
                          std::shared_ptr<PasswordPrompt> prompt, const PamSetup& pam) {
  confirm_user(data_dir, command_texts::kShowPrompt, owner_label, std::move(prompt), pam);
  return read_recovery_key(data_dir);
}

std::string recovery_new(const fs::path& data_dir, const std::string& owner_label,
                         std::shared_ptr<PasswordPrompt> prompt, const PamSetup& pam) {
  confirm_user(data_dir, command_texts::kNewPrompt, owner_label, std::move(prompt), pam);
  std::lock_guard lock(key_file_mutex());
  std::shared_ptr<const StoreKeys> keys = file_key_for(data_dir);
  std::string key = new_recovery_key();
  install_recovery_key(data_dir, keys->raw, key);
  return key;
}

bool recovery_save_file(const fs::path& data_dir, const std::string& owner_label, FileDialogs& dialogs) {
  WipedText key{read_recovery_key(data_dir)};
  std::optional<fs::path> path = dialogs.pick_save_path(
      owner_label, std::string(command_texts::kSaveTitle), std::string(command_texts::kProposedFileName),
      {FileFilter{std::string(command_texts::kTextFilterName), {std::string(command_texts::kTextExtension)}}});
  if (!path) return false;
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  WipedText text{recovery_key_file_text(key.text, today, computer_name())};
  write_file_plain(*path, text.text);
  return true;
}

std::string recovery_key_file_text(std::string_view key, const std::tm& date, std::string_view computer) {
  const std::string_view crlf = "\r\n";
  std::string out;
  auto line = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}, std::string_view d = {},
                  std::string_view e = {}) { out.append(a).append(b).append(c).append(d).append(e).append(crlf); };
  line(command_texts::kFileHeading);
  line("");
  line(command_texts::kKeyIndent, key);
  line("");
  line(command_texts::kMadePrefix, english_date(date), command_texts::kForMailOn, computer, ".");
  line("");
  line(command_texts::kFileExplainLine1);
  line(command_texts::kFileExplainLine2);
  line(command_texts::kFileKeepSafe);
  return out;
}

std::string computer_name() {
  const char* name = std::getenv("COMPUTERNAME");
  if (name == nullptr || *name == '\0' || !is_valid_utf8(name)) return std::string(command_texts::kThisComputer);
  return name;
}

}  // namespace qs
