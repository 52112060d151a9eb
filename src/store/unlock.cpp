#include "store/unlock.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "store/db.hpp"
#include "store/encrypt_db.hpp"
#include "store/encryption_status.hpp"
#include "store/key_file.hpp"
#include "store/labels.hpp"
#include "store/recovery_key.hpp"
#include "store/sealed.hpp"
#include "store/store_key.hpp"
#include "store/texts.hpp"
#include "store/unlock_state.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/json_read.hpp"
#include "util/wipe.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

// Wipes the opened store key however the unlock ends.
struct WipedKey {
  StoreKey bytes{};
  ~WipedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

[[noreturn]] void key_file_damaged() { throw AppError(std::string(store_texts::kKeyFileDamaged)); }

// Steps 3 to 7: the store key that `core` opens from keys.json.
void open_wrapped_store_key(const fs::path& data_dir, const std::string& core, WipedKey& out) {
  KeyFile file = read_key_file(data_dir);
  std::optional<Bytes> salt = decode_key_file_field(file.salt);
  if (!salt) key_file_damaged();
  std::optional<Bytes> wrapped = decode_key_file_field(file.wrapped);
  if (!wrapped) key_file_damaged();
  SealKey wrapping = derive_wrapping_key(core, *salt);
  Bytes opened;
  try {
    opened = open_sealed(wrapping, labels::kKeys, std::move(*wrapped));
  } catch (const AppError&) {
    throw AppError(std::string(store_texts::kNotThisMail));
  }
  const bool right_size = opened.size() == out.bytes.size();
  if (right_size) std::copy(opened.begin(), opened.end(), out.bytes.begin());
  OPENSSL_cleanse(opened.data(), opened.size());
  if (!right_size) key_file_damaged();
}

// Steps 8 and 9: the key must be the one store.json was made for. When store.json was lost, the key
// must read the mail instead; loading the key set then writes store.json again.
void check_against_store_meta(const fs::path& data_dir, const StoreKey& key) {
  std::optional<std::string> read = read_file_if_exists(data_dir / kStoreMetaFileName);
  if (!read) {
    if (!store_key_opens_mail(data_dir, key)) throw AppError(std::string(store_texts::kNotThisMail));
    return;
  }
  std::string bytes = std::move(*read);
  Meta meta;
  try {
    meta = read_store_meta(bytes);
  } catch (const JsonError& e) {
    throw AppError(std::string(store_texts::kStoreJsonDamaged), e.what());
  }
  if (meta.check != key_check_value(key)) throw AppError(std::string(store_texts::kNotThisMail));
}

}  // namespace

void unlock_store(const fs::path& data_dir, std::string_view code, bool started, const RunStart& run_start) {
  if (started) throw AppError(std::string(store_texts::kAlreadyOpen));
  std::lock_guard lock(unlock_operation_mutex());
  refuse_while_encrypting();
  std::string core = parse_recovery_key(code);

  WipedKey key;
  open_wrapped_store_key(data_dir, core, key);
  check_against_store_meta(data_dir, key.bytes);

  save_store_key(key.bytes);
  // keys.json is not rewritten: its "saved" flag stays as the user left it.
  save_credential(kRecoveryKeyUser, format_recovery_key(core));
  open_key_set(data_dir);
  set_encryption_on();

  if (is_plain_database(data_dir / kDatabaseFileName)) {
    set_unlock_state(std::string(store_texts::kStateEncrypting));
    if (!spawn_encrypt_job(data_dir, run_start)) throw AppError(std::string(store_texts::kEncryptingNow));
    return;
  }
  if (std::optional<std::string> error = run_start()) throw AppError(*error);
}

}  // namespace qs
