#include "mail/account_removal.hpp"

#include <filesystem>
#include <string>

#include "platform/credentials.hpp"
#include "store/accounts.hpp"
#include "store/delete.hpp"
#include "store/folders.hpp"
#include "store/txn.hpp"
#include "sync/context.hpp"
#include "sync/ops.hpp"

namespace qs {

namespace {

void archive_rows(Txn& txn, const std::filesystem::path& data_dir, std::int64_t id) {
  for (const Folder& f : list_folders(txn.db(), id))
    if (!f.local) delete_folder_rows(txn, data_dir, f.id);
  delete_account_ops(txn.db(), id);
  mark_account_archived(txn.db(), id);
}

void delete_rows(Txn& txn, const std::filesystem::path& data_dir, std::int64_t id) {
  Db& db = txn.db();
  delete_messages(txn, data_dir, select_message_ids(db, "account_id = ?1", id));
  execute_with_param(db, "DELETE FROM folders WHERE account_id = ?1", id);
  delete_account_ops(db, id);
  delete_account_row(db, id);
  // The folder goes once the rows are gone for good: a rolled-back deletion keeps every file.
  txn.after_commit([dir = data_dir / "mail" / std::to_string(id)] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);  // a folder left behind holds nothing the store refers to
  });
}

void remove_rows(Db& db, const std::filesystem::path& data_dir, std::int64_t id, bool keep_local) {
  const bool archive = keep_local && count_local_messages(db, id) > 0;
  Txn txn(db);
  if (archive) {
    archive_rows(txn, data_dir, id);
  } else {
    delete_rows(txn, data_dir, id);
  }
  txn.commit();
}

// After a failed removal the account is as it was; one that syncs gets its worker back.
void restart_if_still_syncing(const MailContext& mail, Db& db, std::int64_t id) {
  try {
    std::optional<Account> account = load_account(db, id);
    if (account && !account->archive) start_sync_worker(mail.sync_context, id);
  } catch (const std::exception&) {
    // The store that just failed may fail again: the next start or save brings the worker back.
  }
}

}  // namespace

void delete_account(const MailContext& mail, std::int64_t id, bool keep_local,
                    const ForgetAccountDevices& forget_devices) {
  stop_sync_worker(*mail.sync_context, id);
  {
    auto db = mail.main_db.lock();
    try {
      remove_rows(*db, mail.data_dir, id, keep_local);
    } catch (const std::exception&) {
      restart_if_still_syncing(mail, *db, id);
      throw;
    }
    if (forget_devices) forget_devices(*db, id);
  }
  try {
    account_credential(id).remove();
  } catch (const std::exception&) {
    // An entry that cannot be removed names an id that is never handed out again.
  }
  mail.emit("folders-changed", nlohmann::json{{"account_id", id}});
}

}  // namespace qs
