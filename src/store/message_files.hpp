// The raw RFC 822 bytes of every stored message, one sealed file each under "mail" of the data
// directory: mail/<account>/<id mod 1000, 3 digits>/<id>.qsx, sealed with the store key under a
// label naming the account and the message (so a file moved to another message's place fails to
// open). Older stores kept plain <id>.eml files there; they are read, never written.
// The bytes are parsed with parse_message (content/mime.hpp), which also names attachments.
// Any thread, any number at once: no lock guards the files; a sealed file is replaced by a rename,
// so a reader sees the old or the new complete file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sealed.hpp"

namespace qs {

// mail/<account>/<id mod 1000, zero-padded to 3 digits>
std::filesystem::path message_dir(const std::filesystem::path& data_dir, std::int64_t account_id, std::int64_t id);
// <message_dir>/<id>.qsx
std::filesystem::path sealed_message_path(const std::filesystem::path& data_dir, std::int64_t account_id,
                                          std::int64_t id);
// <message_dir>/<id>.eml, the file of an older, unencrypted store.
std::filesystem::path plain_message_path(const std::filesystem::path& data_dir, std::int64_t account_id,
                                         std::int64_t id);

// A folder or file name of the layout read as a number (account id, message id): an optional "+"
// or "-", then one or more digits, nothing else, within a signed 64-bit value.
std::optional<std::int64_t> parse_layout_number(std::string_view name);
// The entries of a folder in listing order; a folder that cannot be listed gives none.
std::vector<std::filesystem::directory_entry> folder_entries(const std::filesystem::path& dir);

// The associated data of a message file: the fixed prefix, the account id, ":" and the message id.
std::string message_file_label(std::int64_t account_id, std::int64_t id);

// Seals `raw` and replaces the message's sealed file through its ".tmp" sibling, creating the
// folders on the way. Throws the key set's failure (nothing written) or the I/O error. With `sync`
// false the caller flushes the file system before committing (Txn::sync_files_before_commit).
void write_raw_message(const std::filesystem::path& data_dir, std::int64_t account_id, std::int64_t id,
                       std::string_view raw, bool sync = true);

// The raw bytes: the sealed file when it exists (it wins over a plain one), else the plain file
// unchanged. Throws "That message is missing from this computer" when neither can be read, the I/O
// error of a sealed file that exists but cannot be read, the key set's failure, or the opening
// error of sealed bytes.
Bytes read_message_body(const std::filesystem::path& data_dir, std::int64_t account_id, std::int64_t id);

// As read_message_body, but only a message without any file reads as missing: a plain file that
// exists and cannot be read throws its I/O error. For callers that drop work when the message is gone.
Bytes read_message_body_strict(const std::filesystem::path& data_dir, std::int64_t account_id, std::int64_t id);

}  // namespace qs
