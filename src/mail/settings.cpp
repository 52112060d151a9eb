#include "mail/settings.hpp"

#include <algorithm>
#include <cstdint>

#include "mail/texts.hpp"
#include "store/column_read.hpp"
#include "store/encryption_status.hpp"
#include "store/settings.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

constexpr std::string_view kDesktopKeys[] = {"columns",      "sort",         "layout",
                                             "list_side",    "list_stack",   "remote_senders",
                                             "block_remote", "reply_window", "index_attachments"};
constexpr std::string_view kSessionKeys[] = {"remote_senders", "block_remote", "index_attachments"};
constexpr std::string_view kArchiveLocalPrefix = "archive_local_";

template <size_t N>
bool listed(const std::string_view (&keys)[N], std::string_view key) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

}  // namespace

bool is_writable_setting(const Scope& scope, std::string_view key) {
  if (!scope.is_all()) return listed(kSessionKeys, key);
  if (listed(kDesktopKeys, key)) return true;
  return key.starts_with(kArchiveLocalPrefix) &&
         parse_signed_decimal(key.substr(kArchiveLocalPrefix.size())).has_value();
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
