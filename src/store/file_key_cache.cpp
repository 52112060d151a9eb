#include "store/file_key_cache.hpp"

#include <openssl/crypto.h>

#include <map>
#include <optional>
#include <shared_mutex>
#include <variant>

#include "store/key_file.hpp"
#include "store/labels.hpp"
#include "store/store_key.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs {

namespace {

using Entry = std::variant<std::shared_ptr<const StoreKeys>, std::string>;

struct Cache {
  std::shared_mutex mutex;
  // std::path compares component by component, which is the identity of a directory here.
  std::map<std::filesystem::path, Entry> entries;
};

// Never destroyed: threads that are not joined (sync workers, the indexer) may still seal and
// open files while the program ends.
Cache& cache() {
  static auto* c = new Cache();
  return *c;
}

std::optional<Entry> lookup(const std::filesystem::path& dir) {
  std::shared_lock lock(cache().mutex);
  auto it = cache().entries.find(dir);
  if (it == cache().entries.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<const StoreKeys> unwrap(const Entry& e) {
  if (auto* keys = std::get_if<std::shared_ptr<const StoreKeys>>(&e)) return *keys;
  throw AppError(std::get<std::string>(e));
}

void put(const std::filesystem::path& dir, Entry e) {
  std::unique_lock lock(cache().mutex);
  cache().entries.insert_or_assign(dir, std::move(e));
}

}  // namespace

StoreKeys::~StoreKeys() { OPENSSL_cleanse(raw.data(), raw.size()); }

std::shared_ptr<const StoreKeys> file_key_for(const std::filesystem::path& data_dir) {
  if (auto e = lookup(data_dir)) return unwrap(*e);
  {
    // Two threads asking at once must not both make a new store key: loads run one at a time, and
    // a load that waited finds the entry its predecessor recorded.
    std::lock_guard load(key_file_mutex());
    if (!lookup(data_dir)) {
      try {
        open_key_set(data_dir);
      } catch (const AppError&) {
        // The loader recorded the failure; it is answered from the cache below.
      }
    }
  }
  if (auto e = lookup(data_dir)) return unwrap(*e);
  throw AppError(std::string(store_texts::kKeyMissing));
}

void cache_key_set(const std::filesystem::path& data_dir, std::shared_ptr<const StoreKeys> keys) {
  put(data_dir, std::move(keys));
}

void cache_key_failure(const std::filesystem::path& data_dir, std::string sentence) {
  put(data_dir, std::move(sentence));
}

void write_sealed_file(const std::filesystem::path& data_dir, const std::filesystem::path& dest,
                       std::string_view bytes) {
  auto keys = file_key_for(data_dir);
  write_file_atomic(dest, seal_bytes(keys->sealing, labels::kFile, bytes));
}

Bytes read_sealed_file(const std::filesystem::path& data_dir, const std::filesystem::path& path) {
  Bytes sealed = read_file_bytes(path);
  auto keys = file_key_for(data_dir);
  return open_sealed(keys->sealing, labels::kFile, std::move(sealed));
}

}  // namespace qs
