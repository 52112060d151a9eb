#include "mail/role_moves.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "mail/change_frame.hpp"
#include "mail/folder_changes.hpp"
#include "mail/message_actions.hpp"
#include "mail/texts.hpp"
#include "store/message_ref.hpp"
#include "store/settings.hpp"
#include "store/txn.hpp"
#include "sync/role_folder.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

struct Bucket {
  std::vector<std::int64_t> move;
  std::vector<std::int64_t> remove;
};

// The local folder of the account that the setting names for its archive, if it names one.
std::optional<Folder> local_archive(Db& db, std::int64_t account_id) {
  const std::optional<std::string> value = read_setting(db, "archive_local_" + std::to_string(account_id));
  if (!value) return std::nullopt;
  const std::optional<std::int64_t> folder_id = parse_signed_decimal(*value);
  if (!folder_id) return std::nullopt;
  std::optional<Folder> folder = load_folder(db, *folder_id);
  if (folder && folder->local && folder->account_id == account_id) return folder;
  return std::nullopt;
}

void merge(TouchedAccounts& into, const TouchedAccounts& more) { into.insert(more.begin(), more.end()); }

}  // namespace

Folder folder_for_role(const MailContext& mail, std::int64_t account_id, std::string_view role) {
  {
    auto db = mail.main_db.lock();
    if (std::optional<Folder> found = find_role_folder(*db, account_id, role)) return *found;
  }
  static const std::map<std::string_view, std::string_view> kNames = {
      {"sent", "Sent"}, {"junk", "Junk"}, {"trash", "Trash"}, {"drafts", "Drafts"}, {"archive", "Archive"}};
  auto name = kNames.find(role);
  if (name == kNames.end()) throw AppError(std::string(mail_texts::kUnknownFolderRole));
  return create_server_folder(mail, account_id, name->second, std::nullopt, role);
}

void move_to_role_in_scope(const MailContext& mail, const Scope& scope, const std::vector<std::int64_t>& ids,
                           std::string_view role) {
  check_change_limit(ids.size());
  if (role != "archive" && role != "junk" && role != "trash") throw AppError(std::string(mail_texts::kUnknownRole));
  {
    auto db = mail.main_db.lock();
    check_messages_in_scope(scope, *db, ids);
  }

  if (role != "trash") {
    std::vector<std::int64_t> accounts;
    {
      auto db = mail.main_db.lock();
      for (const MessageRef& ref : load_message_refs(*db, ids))
        if (std::find(accounts.begin(), accounts.end(), ref.account_id) == accounts.end())
          accounts.push_back(ref.account_id);
    }
    for (std::int64_t account : accounts) folder_for_role(mail, account, role);
  }

  TouchedAccounts touched;
  {
    auto db = mail.main_db.lock();
    Txn txn(*db);
    std::map<std::int64_t, Bucket> buckets;
    for (const MessageRef& ref : load_message_refs(*db, ids)) {
      const bool remove = role == "trash" && (ref.role == "trash" || ref.local);
      (remove ? buckets[ref.account_id].remove : buckets[ref.account_id].move).push_back(ref.id);
    }
    for (const auto& [account, bucket] : buckets) {
      if (!bucket.remove.empty()) merge(touched, apply_delete(txn, mail.data_dir, bucket.remove));
      if (bucket.move.empty()) continue;
      std::optional<Folder> target;
      if (role == "archive") target = local_archive(*db, account);
      if (!target) target = find_role_folder(*db, account, role);
      if (target) {
        merge(touched, apply_move(txn, mail.data_dir, bucket.move, target->id));
      } else if (role == "trash") {
        merge(touched, apply_delete(txn, mail.data_dir, bucket.move));
      } else {
        throw AppError(mail_texts::no_role_folder(role));
      }
    }
    txn.commit();
  }
  notify_mail_changed(mail, touched);
}

}  // namespace qs
