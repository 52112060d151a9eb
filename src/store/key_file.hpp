// keys.json: the store key sealed under the recovery key's wrapping key, the salt of that
// derivation, and whether the user has confirmed saving the recovery key. Written pretty-printed in
// one fixed shape through a temporary sibling (keys.tmp); read strictly.
// Any thread. Every read-modify-write of keys.json, and every key-set load, holds key_file_mutex().
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/sealed.hpp"

namespace qs {

inline constexpr std::string_view kKeyFileName = "keys.json";

struct KeyFile {
  std::uint32_t version = 1;
  std::string salt;     // 16 bytes as 32 lower-case hex digits
  std::string wrapped;  // the sealed 32-byte store key (64 bytes) as 128 hex digits
  bool saved = false;
};

// Process-wide; recursive so that a holder may ask file_key_for, which loads under it too.
// Callers hold it across a read-modify-write of keys.json (mark saved, replace the recovery key).
std::recursive_mutex& key_file_mutex();

// Wraps `store_key` under a new salt and the key in `recovery_key` (formatted or as typed) and
// replaces keys.json (saved false), creating the directory when missing. Does not touch the keyring.
// Throws AppError: the recovery key's parse sentence or the I/O error.
void write_key_file(const std::filesystem::path& data_dir, const std::array<std::uint8_t, 32>& store_key,
                    std::string_view recovery_key);

// Throws AppError "This mail has no recovery key file ..." when the file cannot be read, or
// "The recovery key file (keys.json) is damaged." when it is not a KeyFile.
KeyFile read_key_file(const std::filesystem::path& data_dir);

// The strict reader: one JSON object and nothing else, all four members, none twice, unknown ones
// skipped. Throws JsonError.
KeyFile parse_key_file(std::string_view text);
// The exact text written: two-space indent, members in order, no final line feed.
std::string format_key_file(const KeyFile& file);
// Replaces keys.json with `file` through keys.tmp. Throws AppError (I/O).
void save_key_file(const std::filesystem::path& data_dir, const KeyFile& file);
// Reads keys.json, sets "saved" and writes it back, under key_file_mutex(). Throws read_key_file's
// sentences or the I/O error.
void mark_key_file_saved(const std::filesystem::path& data_dir);

// Hex text of "salt" or "wrapped" → bytes: even length, ASCII hex digits of either case. nullopt
// means damaged; callers answer their own sentence.
std::optional<Bytes> decode_key_file_field(std::string_view hex);

}  // namespace qs
