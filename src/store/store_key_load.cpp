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
#include "store/recovery_key.hpp"
#include "store/recovery_key_install.hpp"
#include "store/sealed.hpp"
#include "store/store_key.hpp"
#include "store/texts.hpp"
#include "util/files.hpp"
#include "util/json_read.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

enum class PathState { absent, present, unknown };

PathState path_state(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return PathState::present;
  return (errno == ENOENT || errno == ENOTDIR) ? PathState::absent : PathState::unknown;
}

// Any "*.qsx" file below "mail" (message files live at mail/<account>/<nnn>/<id>.qsx).
bool mail_holds_sealed_files(const fs::path& mail) {
  std::error_code ec;
  fs::recursive_directory_iterator it(mail, ec), end;
  if (ec) return true;
  while (it != end) {
    if (it.depth() >= 2) it.disable_recursion_pending();
    if (it->path().extension() == ".qsx") return true;
    it.increment(ec);
    if (ec) return true;
  }
  return false;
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
    throw AppError(std::string(texts::kStoreJsonDamaged), e.what());
  }
}

// The sentence of a directory that must not become a new store.
std::string locked_sentence(const std::optional<StoreKey>& key, const std::optional<Meta>& meta) {
  if (!key) return std::string(texts::kKeyMissing);
  if (meta) return std::string(texts::kKeyMismatch);
  return std::string(texts::kStoreCheckMissing);
}

StoreKey new_store_key() {
  StoreKey key = random_array<32>();
  save_store_key(key);
  std::optional<StoreKey> kept = read_store_key();
  if (!kept || *kept != key) throw AppError(std::string(texts::kKeyNotKept));
  return key;
}

std::shared_ptr<const StoreKeys> load_key_set(const fs::path& dir) {
  std::optional<Meta> meta = read_store_check(dir);
  std::optional<StoreKey> key = read_store_key();

  bool owned = key && meta && meta->check == key_check_value(*key);
  if (!owned) {
    // Starting a new store throws away keys.json: never while mail sealed by some key is here.
    if (holds_encrypted_mail(dir)) throw AppError(locked_sentence(key, meta));
    std::error_code ignored;
    fs::remove(dir / kKeyFileName, ignored);
    if (!key) key = new_store_key();
    create_data_dir(dir);
    write_store_meta(dir, Meta{1, key_check_value(*key)});
  }

  struct stat st {};
  if (::stat((dir / kKeyFileName).c_str(), &st) != 0) {
    install_recovery_key(dir, *key, new_recovery_key());
  }

  auto keys = std::make_shared<const StoreKeys>(*key);
  OPENSSL_cleanse(key->data(), key->size());
  return keys;
}

}  // namespace

bool has_stored_mail(const fs::path& data_dir) {
  return path_state(data_dir / kDatabaseFileName) == PathState::present ||
         path_state(data_dir / "mail") == PathState::present;
}

bool holds_encrypted_mail(const fs::path& data_dir) {
  fs::path db = data_dir / kDatabaseFileName;
  switch (path_state(db)) {
    case PathState::unknown:
      return true;
    case PathState::present:
      if (!is_plain_database(db)) return true;
      break;
    case PathState::absent:
      break;
  }
  fs::path mail = data_dir / "mail";
  switch (path_state(mail)) {
    case PathState::unknown:
      return true;
    case PathState::present:
      return mail_holds_sealed_files(mail);
    case PathState::absent:
      return false;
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
