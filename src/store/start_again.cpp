#include "store/start_again.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/credentials.hpp"
#include "platform/data_dir.hpp"
#include "store/encrypt_db.hpp"
#include "store/encryption_status.hpp"
#include "store/store_key.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

// Makes a folder that did not exist before, so nothing of an earlier run is ever replaced.
fs::path create_aside_folder(const fs::path& data_dir, const std::string& name, std::string& made_name) {
  create_data_dir(data_dir);
  for (int n = 1;; ++n) {
    made_name = n == 1 ? name : name + " (" + std::to_string(n) + ")";
    fs::path folder = data_dir / made_name;
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) throw errno_error(errno);
  }
}

void move_items_aside(const fs::path& data_dir, const fs::path& aside) {
  for (const char* item : kStoreItems) {
    const fs::path from = data_dir / item;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (::rename(from.c_str(), (aside / item).c_str()) != 0) {
      throw AppError(store_texts::could_not_move_aside(item),
                     io_error_text(std::error_code(errno, std::generic_category())));
    }
  }
  sync_directory(data_dir);
}

// The account passwords of the store set aside; failures (no keyring) are dropped like the keys'.
void forget_account_passwords() {
  try {
    CredentialStore& store = credential_store();
    for (const std::string& user : store.list_users()) {
      if (user.rfind("account-", 0) != 0) continue;
      try {
        store.remove(user);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

std::string aside_folder_name(const std::tm& t) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return std::string(store_texts::kAsideFolderPrefix) + stamp;
}

std::string start_again(const fs::path& data_dir, bool started, const RunStart& run_start) {
  if (started) throw AppError(std::string(store_texts::kAlreadyOpen));
  std::lock_guard lock(unlock_operation_mutex());
  refuse_while_encrypting();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string name;
  fs::path aside = create_aside_folder(data_dir, aside_folder_name(local), name);
  move_items_aside(data_dir, aside);

  delete_key_credential(kStoreKeyUser);
  delete_key_credential(kRecoveryKeyUser);
  forget_account_passwords();

  open_key_set(data_dir);
  set_encryption_on();
  if (std::optional<std::string> error = run_start()) throw AppError(*error);
  return name;
}

}  // namespace qs
