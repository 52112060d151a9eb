// The key set of each data directory, as the loader (open_key_set, store_key.hpp) left it: either the
// shared StoreKeys or the sentence of the last failed load. Every sealing, opening and database-key
// operation takes its key from here and never reads the keyring itself.
// Any thread. A process-wide reader-writer lock is held only for one lookup or one replacement; the
// loader runs outside it. Entries are never removed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "store/sealed.hpp"

namespace qs {

// The key set of one data directory: the 32-byte store key, used unchanged as the sealing key and
// as the secret from which the database key is derived. Immutable and shared; a holder keeps using
// its set even after the cache entry is replaced.
struct StoreKeys {
  explicit StoreKeys(const std::array<std::uint8_t, 32>& store_key) : sealing(store_key), raw(store_key) {}
  ~StoreKeys();
  StoreKeys(const StoreKeys&) = delete;
  StoreKeys& operator=(const StoreKeys&) = delete;

  SealKey sealing;
  std::array<std::uint8_t, 32> raw;
};

// The key set of `data_dir`. A cached failure is thrown again as AppError with the same sentence,
// without a new load. With no entry yet, runs the loader once (loads are serialised) and answers
// what it recorded.
std::shared_ptr<const StoreKeys> file_key_for(const std::filesystem::path& data_dir);

// Records a load's outcome, replacing any earlier entry for the directory (equal path components
// name the same entry). REQUIRES: called only by the key-set loader.
void cache_key_set(const std::filesystem::path& data_dir, std::shared_ptr<const StoreKeys> keys);
void cache_key_failure(const std::filesystem::path& data_dir, std::string sentence);

// Seals `bytes` with the directory's key under the file label and replaces `dest` through a
// temporary sibling (0600). Throws the key set's cached failure or the I/O error; nothing is written
// without a key set. For staged files and the remote server's private key.
void write_sealed_file(const std::filesystem::path& data_dir, const std::filesystem::path& dest,
                       std::string_view bytes);
// Reads and opens a file written by write_sealed_file. Throws AppError (I/O, key set, opening).
Bytes read_sealed_file(const std::filesystem::path& data_dir, const std::filesystem::path& path);

}  // namespace qs
