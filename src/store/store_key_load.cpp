// open_key_set: loading or creating the key set of a data directory, and what counts as stored mail.
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <memory>

#include "platform/data_dir.hpp"
#include "store/db.hpp"
#include "store/encryption_status.hpp"
#include "store/file_key_cache.hpp"
#include "store/key_file.hpp"
#include "store/labels.hpp"
#include "store/message_files.hpp"
#include "store/recovery_key.hpp"
#include "store/recovery_key_install.hpp"
#include "store/sealed.hpp"
#include "store/store_key.hpp"
#include "store/texts.hpp"
#include "util/files.hpp"
#include "util/json_read.hpp"
#include "util/wipe.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

enum class PathState { Absent, Present, Unknown };

PathState path_state(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return PathState::Present;
  return (errno == ENOENT || errno == ENOTDIR) ? PathState::Absent : PathState::Unknown;
}

// The first "*.qsx" file below "mail" (message files live at mail/<account>/<nnn>/<id>.qsx).
// `unsure` is set when the folder could not be listed to the end.
std::optional<fs::path> first_sealed_file(const fs::path& mail, bool& unsure) {
  std::error_code ec;
  fs::recursive_directory_iterator it(mail, ec), end;
  while (!ec && it != end) {
    if (it.depth() >= 2) it.disable_recursion_pending();
    if (it->path().extension() == ".qsx") return it->path();
    it.increment(ec);
  }
  unsure = static_cast<bool>(ec);
  return std::nullopt;
}

bool mail_holds_sealed_files(const fs::path& mail) {
  bool unsure = false;
  return first_sealed_file(mail, unsure) || unsure;
}

bool opens_sealed_message(const fs::path& file, const StoreKey& key) {
  try {
    const std::int64_t account = std::stoll(file.parent_path().parent_path().filename().string());
    const std::int64_t id = std::stoll(file.stem().string());
    std::optional<std::string> bytes = read_file_if_exists(file);
    if (!bytes) return false;
    (void)open_sealed(SealKey(key), message_file_label(account, id), Bytes(bytes->begin(), bytes->end()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A plain write through "store.json.tmp", synced, then renamed over store.json.
void write_store_meta(const fs::path& dir, const Meta& meta) {
  fs::path tmp = dir / (std::string(kStoreMetaFileName) + ".tmp");
  std::string text = format_store_meta(meta);
  write_file_synced(tmp, text);
  if (::rename(tmp.c_str(), (dir / kStoreMetaFileName).c_str()) != 0) throw errno_error(errno);
  sync_directory(dir);
}

std::optional<Meta> read_store_check(const fs::path& dir) {
  std::optional<std::string> bytes = read_file_if_exists(dir / kStoreMetaFileName);
  if (!bytes) return std::nullopt;
  try {
    return read_store_meta(*bytes);
  } catch (const JsonError& e) {
    throw AppError(std::string(store_texts::kStoreJsonDamaged), e.what());
  }
}

// The sentence of a directory that must not become a new store.
std::string locked_sentence(const std::optional<StoreKey>& key, const std::optional<Meta>& meta) {
  if (!key) return std::string(store_texts::kKeyMissing);
  if (meta) return std::string(store_texts::kKeyMismatch);
  return std::string(store_texts::kStoreCheckMissing);
}

StoreKey new_store_key() {
  StoreKey key = random_array<32>();
  save_store_key(key);
  std::optional<StoreKey> kept = read_store_key();
  if (!kept || *kept != key) throw AppError(std::string(store_texts::kKeyNotKept));
  return key;
}

// The keyring's "recovery-key" is the key the user is shown; keys.json must open with it. A crash
// between saving the entry and renaming a new keys.json leaves the two apart: keys.json is then
// made again for the shown key (not marked saved, so the user is reminded to keep it). An entry
// that is missing or unreadable is left to the recovery-key commands.
void make_key_file_agree(const fs::path& dir, const StoreKey& key) {
  std::optional<std::string> shown;
  try {
    shown = read_secret(kRecoveryKeyUser);
  } catch (const AppError&) {
    return;
  }
  if (!shown) return;
  WipeOnExit<std::string> wipe_shown(*shown);
  std::string core;
  try {
    core = parse_recovery_key(*shown);
  } catch (const AppError&) {
    return;
  }
  WipeOnExit<std::string> wipe_core(core);
  bool agrees = false;
  try {
    KeyFile file = read_key_file(dir);
    std::optional<Bytes> salt = decode_key_file_field(file.salt);
    std::optional<Bytes> wrapped = decode_key_file_field(file.wrapped);
    if (salt && wrapped) {
      Bytes opened = open_sealed(derive_wrapping_key(core, *salt), labels::kKeys, std::move(*wrapped));
      agrees = opened.size() == key.size() && std::equal(opened.begin(), opened.end(), key.begin());
      OPENSSL_cleanse(opened.data(), opened.size());
    }
  } catch (const AppError&) {
    // Unreadable, damaged, or sealed under another key: it does not agree.
  }
  if (!agrees) install_recovery_key(dir, key, *shown);
}

std::shared_ptr<const StoreKeys> load_key_set(const fs::path& dir) {
  std::optional<Meta> meta = read_store_check(dir);
  std::optional<StoreKey> key = read_store_key();
  struct WipeKey {
    std::optional<StoreKey>& key;
    ~WipeKey() {
      if (key) OPENSSL_cleanse(key->data(), key->size());
    }
  } wipe_key{key};

  bool owned = key && meta && meta->check == key_check_value(*key);
  if (!owned) {
    if (holds_encrypted_mail(dir)) {
      // Starting a new store throws away keys.json: never while mail sealed by some key is here.
      // Only a lost store.json, with a kept key that reads the mail, is written again.
      if (!key || meta || !store_key_opens_mail(dir, *key)) throw AppError(locked_sentence(key, meta));
    } else {
      std::error_code ignored;
      fs::remove(dir / kKeyFileName, ignored);
      if (!key) key = new_store_key();
    }
    create_data_dir(dir);
    write_store_meta(dir, Meta{1, key_check_value(*key)});
  }

  struct stat st {};
  if (::stat((dir / kKeyFileName).c_str(), &st) != 0) {
    install_recovery_key(dir, *key, new_recovery_key());
  } else {
    make_key_file_agree(dir, *key);
  }
  return std::make_shared<const StoreKeys>(*key);
}

}  // namespace

bool has_stored_mail(const fs::path& data_dir) {
  return path_state(data_dir / kDatabaseFileName) == PathState::Present ||
         path_state(data_dir / "mail") == PathState::Present;
}

bool store_key_opens_mail(const fs::path& data_dir, const StoreKey& key) {
  const fs::path db = data_dir / kDatabaseFileName;
  if (path_state(db) == PathState::Present && !is_plain_database(db)) {
    try {
      Db opened = open_database_with_store_key(db, kWorkerCacheKib,
                                               std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
      return true;
    } catch (const AppError&) {
      return false;
    }
  }
  bool unsure = false;
  std::optional<fs::path> file = first_sealed_file(data_dir / "mail", unsure);
  return file && opens_sealed_message(*file, key);
}

bool holds_encrypted_mail(const fs::path& data_dir) {
  fs::path db = data_dir / kDatabaseFileName;
  switch (path_state(db)) {
    case PathState::Unknown: return true;
    case PathState::Present:
      if (!is_plain_database(db)) return true;
      break;
    case PathState::Absent: break;
  }
  fs::path mail = data_dir / "mail";
  switch (path_state(mail)) {
    case PathState::Unknown: return true;
    case PathState::Present: return mail_holds_sealed_files(mail);
    case PathState::Absent: return false;
  }
  return true;
}

void open_key_set(const fs::path& data_dir) {
  std::lock_guard lock(key_file_mutex());
  std::shared_ptr<const StoreKeys> keys;
  try {
    keys = load_key_set(data_dir);
  } catch (const AppError& e) {
    cache_key_failure(data_dir, e.what());
    set_encryption_status("off: " + std::string(e.what()));
    throw;
  }
  cache_key_set(data_dir, std::move(keys));
}

}  // namespace qs
