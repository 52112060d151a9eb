#include "mail/folder_changes.hpp"

#include <functional>
#include <vector>

#include "mail/change_frame.hpp"
#include "mail/texts.hpp"
#include "net/imap/utf7.hpp"
#include "store/accounts.hpp"
#include "store/delete.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"
#include "sync/connect.hpp"
#include "sync/ops.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

[[noreturn]] void fail(std::string_view text) { throw AppError(std::string(text)); }

Account account_or_fail(const MailContext& mail, std::int64_t account_id) {
  std::optional<Account> account;
  {
    auto db = mail.main_db.lock();
    account = load_account(*db, account_id);
  }
  if (!account) fail(mail_texts::kAccountNotFound);
  return *account;
}

// Signs in to the account's server on a connection of its own, runs `step`, and says LOGOUT
// whatever `step` did (a failed LOGOUT is ignored). REQUIRES: the main connection's lock is not held.
void on_server(const MailContext& mail, std::int64_t account_id, const std::function<void(imap::ImapClient&)>& step) {
  const Account account = account_or_fail(mail, account_id);
  ImapSession session = connect_imap(account, account_password(account_id));
  try {
    step(session.client);
  } catch (...) {
    try {
      session.client.logout();
    } catch (const std::exception&) {
    }
    throw;
  }
  try {
    session.client.logout();
  } catch (const std::exception&) {
  }
}

void subscribe_quietly(imap::ImapClient& client, std::string_view path) {
  try {
    client.subscribe(path);
  } catch (const std::exception&) {
  }
}

void wake_full_pass(const MailContext& mail, std::int64_t account_id) {
  if (mail.sync_context) wake_sync(mail.sync_context->workers, account_id, SyncRequest::Full);
}

void emit_for_account(const MailContext& mail, const char* event, std::int64_t account_id) {
  mail.emit(event, nlohmann::json{{"account_id", account_id}});
}

// The folder under the lock after the scope check; "Folder not found" when it is gone.
Folder folder_in_scope(const MailContext& mail, const Scope& scope, std::int64_t folder_id) {
  auto db = mail.main_db.lock();
  folder_account_in_scope(scope, *db, folder_id);
  std::optional<Folder> folder = load_folder(*db, folder_id);
  if (!folder) fail(mail_texts::kFolderNotFound);
  return *folder;
}

// "INBOX" and the delimiter when every folder but the inbox lies below it; "" otherwise.
std::string namespace_prefix(const std::vector<Folder>& folders) {
  std::string prefix;
  for (const Folder& f : folders) {
    if (f.role != "inbox" && f.delim) {
      prefix = "INBOX" + *f.delim;
      break;
    }
  }
  if (prefix.empty()) return prefix;
  for (const Folder& f : folders)
    if (f.role != "inbox" && !f.path.starts_with(prefix)) return "";
  return prefix;
}

void rename_local_folder(const MailContext& mail, const Folder& folder, std::string_view name) {
  if (name.empty()) fail(store_texts::kFolderNameEmpty);
  if (name.find('/') != std::string_view::npos) fail(store_texts::kFolderNameSlash);
  const size_t slash = folder.name.rfind('/');
  const std::string full =
      slash == std::string::npos ? std::string(name) : folder.name.substr(0, slash) + "/" + std::string(name);
  {
    auto db = mail.main_db.lock();
    Txn txn(*db);
    if (find_folder_by_path(*db, folder.account_id, std::string(kLocalPathPrefix) + full))
      throw AppError(store_texts::folder_exists(name));
    for (const Folder& f : list_child_folders(*db, folder)) {
      const std::string renamed = full + f.name.substr(folder.name.size());
      sql_execute(*db, "UPDATE folders SET name = ?1, path = ?2 WHERE id = ?3",
                  {std::string_view(renamed), std::string_view(std::string(kLocalPathPrefix) + renamed), f.id});
    }
    txn.commit();
  }
  emit_for_account(mail, "folders-changed", folder.account_id);
}

void rename_stored_server_folder(const MailContext& mail, const Folder& folder, std::string_view name) {
  if (name.empty()) fail(store_texts::kFolderNameEmpty);
  std::string parent;
  if (folder.delim && !folder.delim->empty()) {
    if (name.find(*folder.delim) != std::string_view::npos)
      throw AppError(mail_texts::folder_name_cannot_contain(*folder.delim));
    const size_t at = folder.path.rfind(*folder.delim);
    if (at != std::string::npos) parent = folder.path.substr(0, at + folder.delim->size());
  }
  const std::string new_path = parent + imap::encode_mailbox_name(name);
  rename_server_folder(mail, folder.account_id, folder.path, new_path);
  {
    auto db = mail.main_db.lock();
    Txn txn(*db);
    sql_execute(*db, "UPDATE folders SET path = ?1, name = ?2 WHERE id = ?3",
                {std::string_view(new_path), std::string_view(imap::decode_mailbox_name(new_path)), folder.id});
    // Changes queued for the old name (and folders below it) must reach the folder under its new one.
    rename_op_folders(*db, folder.account_id, folder.path, new_path, folder.delim);
    txn.commit();
  }
  wake_full_pass(mail, folder.account_id);
  emit_for_account(mail, "folders-changed", folder.account_id);
}

}  // namespace

Folder create_server_folder(const MailContext& mail, std::int64_t account_id, std::string_view name,
                            std::optional<std::int64_t> parent_id, std::string_view role) {
  const std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) fail(store_texts::kFolderNameEmpty);

  std::optional<std::string> delim;
  std::string path;
  {
    auto db = mail.main_db.lock();
    // Local folders always say "/": only the server's own folders tell its delimiter and prefix.
    std::vector<Folder> folders = list_folders(*db, account_id);
    std::erase_if(folders, [](const Folder& f) { return f.local; });
    for (const Folder& f : folders) {
      if (!f.delim) continue;
      // An empty stored delimiter separates nothing, so it forbids no name.
      if (!f.delim->empty() && trimmed.find(*f.delim) != std::string_view::npos)
        throw AppError(mail_texts::folder_name_cannot_contain(*f.delim));
      delim = f.delim;
      break;
    }
    const std::string encoded = imap::encode_mailbox_name(trimmed);
    const Folder* parent = nullptr;
    if (parent_id)
      for (const Folder& f : folders)
        if (f.id == *parent_id) parent = &f;
    path = parent ? parent->path + parent->delim.value_or("/") + encoded : namespace_prefix(folders) + encoded;
    for (const Folder& f : folders)
      if (iequals_ascii(f.path, path)) fail(mail_texts::kFolderNameTaken);
  }

  on_server(mail, account_id, [&](imap::ImapClient& client) {
    client.create(path);
    subscribe_quietly(client, path);
  });

  auto db = mail.main_db.lock();
  Stmt st = db->prepare(
      "INSERT OR IGNORE INTO folders(account_id, path, name, delim, role, selectable) VALUES(?1, ?2, ?3, ?4, ?5, 1)");
  st.bind(1, account_id).bind(2, path).bind(3, imap::decode_mailbox_name(path)).bind(4, delim).bind(5, role);
  execute_bound(*db, st);
  std::optional<Folder> created = find_folder_by_path(*db, account_id, path);
  if (!created) fail(mail_texts::kFolderNotCreated);
  return *created;
}

void rename_server_folder(const MailContext& mail, std::int64_t account_id, const std::string& old_path,
                          const std::string& new_path) {
  on_server(mail, account_id, [&](imap::ImapClient& client) {
    client.rename(old_path, new_path);
    subscribe_quietly(client, new_path);
  });
}

Folder create_folder_in_scope(const MailContext& mail, const Scope& scope, std::int64_t account_id,
                              std::string_view name, std::optional<std::int64_t> parent_id, bool local) {
  if (!scope_allows_account(scope, account_id)) fail(store_texts::kNotAvailable);
  std::optional<Folder> created;
  {
    auto db = mail.main_db.lock();
    std::optional<Folder> parent;
    if (parent_id) {
      folder_account_in_scope(scope, *db, *parent_id);
      parent = load_folder(*db, *parent_id);
    }
    const std::optional<Account> account = load_account(*db, account_id);
    if (local || (account && account->archive) || (parent && parent->local))
      created = create_local_folder(*db, account_id, name, parent);
  }
  if (!created) created = create_server_folder(mail, account_id, name, parent_id, "");
  emit_for_account(mail, "folders-changed", account_id);
  return *created;
}

void rename_folder_in_scope(const MailContext& mail, const Scope& scope, std::int64_t folder_id,
                            std::string_view name) {
  const std::string_view trimmed = trim_unicode(name);
  const Folder folder = folder_in_scope(mail, scope, folder_id);
  if (!folder.role.empty()) fail(mail_texts::kBuiltInRename);
  if (folder.local) {
    rename_local_folder(mail, folder, trimmed);
  } else {
    rename_stored_server_folder(mail, folder, trimmed);
  }
}

void delete_folder_in_scope(const MailContext& mail, const Scope& scope, std::int64_t folder_id) {
  const Folder folder = folder_in_scope(mail, scope, folder_id);
  if (!folder.role.empty()) fail(mail_texts::kBuiltInDelete);
  // The files go once the rows are committed, without holding up the connection meanwhile.
  HandedRemovals removals;
  if (folder.local) {
    {
      auto db = mail.main_db.lock();
      Txn txn(*db);
      for (const Folder& f : list_child_folders(*db, folder)) delete_folder_rows(txn, mail.data_dir, f.id, &removals);
      txn.commit();
    }
    finish_handed_removals(mail, removals);
    emit_for_account(mail, "folders-changed", folder.account_id);
    emit_for_account(mail, "mail-changed", folder.account_id);
    return;
  }
  on_server(mail, folder.account_id, [&](imap::ImapClient& client) { client.delete_mailbox(folder.path); });
  {
    auto db = mail.main_db.lock();
    Txn txn(*db);
    delete_folder_rows(txn, mail.data_dir, folder.id, &removals);
    txn.commit();
  }
  finish_handed_removals(mail, removals);
  wake_full_pass(mail, folder.account_id);
  emit_for_account(mail, "folders-changed", folder.account_id);
}

}  // namespace qs
