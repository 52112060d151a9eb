#include "store/message_files.hpp"

#include <charconv>
#include <cstdio>

#include "store/file_key_cache.hpp"
#include "store/labels.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs {

std::filesystem::path message_dir(const std::filesystem::path& data_dir, std::int64_t account_id, std::int64_t id) {
  // C++ `%` keeps the dividend's sign; a negative id (never made by the store) still names one folder.
  char bucket[32];
  std::snprintf(bucket, sizeof bucket, "%03lld", static_cast<long long>(id % 1000));
  return data_dir / "mail" / std::to_string(account_id) / bucket;
}

std::filesystem::path sealed_message_path(const std::filesystem::path& data_dir, std::int64_t account_id,
                                          std::int64_t id) {
  return message_dir(data_dir, account_id, id) / (std::to_string(id) + ".qsx");
}

std::filesystem::path plain_message_path(const std::filesystem::path& data_dir, std::int64_t account_id,
                                         std::int64_t id) {
  return message_dir(data_dir, account_id, id) / (std::to_string(id) + ".eml");
}

std::optional<std::int64_t> parse_layout_number(std::string_view s) {
  std::string text;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') text += '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  text += s;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::vector<std::filesystem::directory_entry> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::directory_entry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  return out;
}

std::string message_file_label(std::int64_t account_id, std::int64_t id) {
  std::string label(labels::kMessageFilePrefix);
  label += std::to_string(account_id);
  label += ':';
  label += std::to_string(id);
  return label;
}

void write_raw_message(const std::filesystem::path& data_dir, std::int64_t account_id, std::int64_t id,
                       std::string_view raw, bool sync) {
  auto keys = file_key_for(data_dir);
  Bytes sealed = seal_bytes(keys->sealing, message_file_label(account_id, id), raw);
  write_file_atomic(sealed_message_path(data_dir, account_id, id), sealed, sync);
}

namespace {

Bytes read_body(const std::filesystem::path& data_dir, std::int64_t account_id, std::int64_t id,
                bool plain_errors_as_missing) {
  std::optional<std::string> sealed = read_file_if_exists(sealed_message_path(data_dir, account_id, id));
  if (!sealed) {
    std::optional<std::string> plain;
    try {
      plain = read_file_if_exists(plain_message_path(data_dir, account_id, id));
    } catch (const AppError&) {
      // To a reader, an older file that fails means the message is not here.
      if (!plain_errors_as_missing) throw;
    }
    if (!plain) throw AppError(std::string(store_texts::kMessageMissing));
    return Bytes(plain->begin(), plain->end());
  }
  auto keys = file_key_for(data_dir);
  return open_sealed(keys->sealing, message_file_label(account_id, id), Bytes(sealed->begin(), sealed->end()));
}

}  // namespace

Bytes read_message_body(const std::filesystem::path& data_dir, std::int64_t account_id, std::int64_t id) {
  return read_body(data_dir, account_id, id, true);
}

Bytes read_message_body_strict(const std::filesystem::path& data_dir, std::int64_t account_id, std::int64_t id) {
  return read_body(data_dir, account_id, id, false);
}

}  // namespace qs
