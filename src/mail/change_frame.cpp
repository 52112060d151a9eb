#include "mail/change_frame.hpp"

#include <limits>
#include <optional>
#include <string>

#include "mail/texts.hpp"
#include "store/db.hpp"
#include "util/app_error.hpp"

namespace qs {

namespace {

// A change of more messages than this runs with the shared connection's cache widened.
constexpr std::size_t kLargeChange = 20000;

}  // namespace

void check_change_limit(std::size_t count) {
  if (count > kMaxChangeIds) throw AppError(std::string(mail_texts::kTooManyMessages));
}

void notify_mail_changed(const MailContext& mail, const TouchedAccounts& accounts) {
  nlohmann::json ids = nlohmann::json::array();
  for (std::int64_t id : accounts) {
    if (mail.sync_context) wake_sync(mail.sync_context->workers, id, SyncRequest::Changes);
    ids.push_back(id);
  }
  // Wake-ups first: a window that refreshes on the event should find the push already queued.
  mail.emit("mail-changed", nlohmann::json{{"account_id", nullptr}, {"accounts", std::move(ids)}});
}

std::vector<nlohmann::json> filter_by_scope(const Scope& scope,
                                            const std::map<std::int64_t, nlohmann::json>& statuses) {
  std::vector<nlohmann::json> out;
  for (const auto& [key, status] : statuses) {
    if (!scope.is_all()) {
      auto it = status.find("account_id");
      if (it == status.end()) continue;
      // Only an integer that fits a signed 64-bit value names an account.
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        if (!scope_allows_account(scope, it->get<std::int64_t>())) continue;
      } else if (it->is_number_unsigned()) {
        const std::uint64_t u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
        if (!scope_allows_account(scope, static_cast<std::int64_t>(u))) continue;
      } else {
        continue;
      }
    }
    out.push_back(status);
  }
  return out;
}

void finish_handed_removals(const MailContext& mail, const HandedRemovals& handed) {
  if (handed.files.empty()) return;
  remove_handed_files(mail.data_dir, handed);
  try {
    auto db = mail.main_db.lock();
    forget_removals(*db, handed);
  } catch (...) {
  }
}

void run_message_change(const MailContext& mail, const Scope& scope, const std::vector<std::int64_t>& ids,
                        const std::function<TouchedAccounts(Txn& txn)>& change) {
  check_change_limit(ids.size());
  TouchedAccounts touched;
  {
    auto db = mail.main_db.lock();
    check_messages_in_scope(scope, *db, ids);
    std::optional<WiderCache> wider;
    if (ids.size() > kLargeChange) wider.emplace(*db, kLargeChangeCacheKib);
    Txn txn(*db);
    touched = change(txn);
    txn.commit();
  }
  notify_mail_changed(mail, touched);
}

}  // namespace qs
