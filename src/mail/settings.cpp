#include "mail/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "mail/texts.hpp"
#include "store/column_read.hpp"
#include "store/encryption_status.hpp"
#include "store/settings.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

constexpr std::string_view kDesktopKeys[] = {"columns",        "sort",         "layout",
                                             "list_side",      "list_stack",   "remote_senders",
                                             "block_remote",   "reply_window", "index_attachments"};
constexpr std::string_view kSessionKeys[] = {"remote_senders", "block_remote", "index_attachments"};
constexpr std::string_view kArchiveLocalPrefix = "archive_local_";

template <size_t N>
bool listed(const std::string_view (&keys)[N], std::string_view key) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// An optional sign, one or more ASCII digits, and a value that fits a signed 64-bit integer.
bool is_i64_text(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // from_chars takes "-" but not "+": parse the sign it knows together with the digits.
  const std::string_view number = text[0] == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  return ec == std::errc() && end == number.data() + number.size();
}

}  // namespace

bool is_writable_setting(const Scope& scope, std::string_view key) {
  if (!scope.is_all()) return listed(kSessionKeys, key);
  if (listed(kDesktopKeys, key)) return true;
  return key.starts_with(kArchiveLocalPrefix) && is_i64_text(key.substr(kArchiveLocalPrefix.size()));
}

std::map<std::string, std::string> get_settings_in_scope(Guarded<Db>& main_db, const std::filesystem::path& data_dir,
                                                         const Scope& scope) {
  std::map<std::string, std::string> out;
  auto db = main_db.lock();
  Stmt st = db->prepare("SELECT key, value FROM settings");
  while (true) {
    try {
      if (!st.step()) break;
    } catch (const AppError&) {
      break;  // a failing step ends the reading; the rows read so far are the answer
    }
    try {
      std::string key = read_text_column(st, 0);
      out[std::move(key)] = read_text_column(st, 1);
    } catch (const AppError&) {
      // A row that is not two texts is no setting anyone wrote; it is left out.
    }
  }
  if (scope.is_all()) {
    out["data_dir"] = to_valid_utf8(data_dir.string());
    out["encryption"] = read_encryption_status();
  } else {
    std::erase_if(out, [](const auto& kv) { return !listed(kSessionKeys, kv.first); });
  }
  return out;
}

void set_setting_in_scope(Guarded<Db>& main_db, IndexerWake& indexer_wake, const Scope& scope, std::string_view key,
                          std::string_view value) {
  if (!is_writable_setting(scope, key) || value.size() > kMaxSettingValue)
    throw AppError(std::string(mail_texts::kSettingNotChangeable));
  {
    auto db = main_db.lock();
    write_setting(*db, key, value);
  }
  if (key == "index_attachments") {
    auto wake = indexer_wake.lock();
    if (*wake) (*wake)->send(Wake{});  // a failed send only means the indexer has ended
  }
}

}  // namespace qs
