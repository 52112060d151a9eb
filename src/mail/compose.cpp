#include "mail/compose.hpp"

#include "mail/change_frame.hpp"
#include "mail/drafts.hpp"
#include "mail/message_actions.hpp"
#include "mail/outgoing.hpp"
#include "mail/reply_prepare.hpp"
#include "mail/role_moves.hpp"
#include "mail/send.hpp"
#include "mail/texts.hpp"
#include "store/accounts.hpp"
#include "store/message_ref.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

// The draft's account, read under the main connection's lock; "Choose an account to send from"
// when there is none.
Account draft_account(Db& db, std::int64_t account_id) {
  std::optional<Account> account = load_account(db, account_id);
  if (!account) throw make_choose_account_error();
  return std::move(*account);
}

}  // namespace

PreparedDraft compose_prepare_in_scope(const MailContext& mail, const Scope& scope, std::string_view mode,
                                       std::optional<std::int64_t> id, std::optional<std::int64_t> account_id,
                                       std::optional<std::string> to) {
  auto db = mail.main_db.lock();
  if (id) check_messages_in_scope(scope, *db, {*id});
  if (account_id && !scope_allows_account(scope, *account_id)) throw AppError(std::string(store_texts::kNotAvailable));
  const ComposeMode parsed = compose_mode_from_text(mode);
  if (parsed == ComposeMode::NewMessage) return empty_draft(account_id, std::move(to));
  if (!id) throw AppError(std::string(mail_texts::kNoMessageSelected));
  return prepare_stored_message(*db, mail.data_dir, parsed, *id, std::move(to));
}

std::int64_t save_draft_in_scope(const MailContext& mail, const Scope& scope, const DraftInput& draft) {
  check_draft_scope(mail, scope, draft);
  check_attachments_allowed(mail, draft.attachments);
  // Before the lock: the folder may have to be made on the server first.
  folder_for_role(mail, draft.account_id, "drafts");
  std::int64_t id = 0;
  {
    auto db = mail.main_db.lock();
    const Account account = draft_account(*db, draft.account_id);
    id = store_draft(*db, mail.data_dir, account, draft, build_outgoing_message(mail.data_dir, account, draft));
  }
  if (mail.sync_context) notify_account_changed(*mail.sync_context, draft.account_id);
  return id;
}

void send_message_in_scope(const MailContext& mail, const Scope& scope, const DraftInput& draft) {
  check_draft_scope(mail, scope, draft);
  check_attachments_allowed(mail, draft.attachments);
  const Account account = [&] {
    auto db = mail.main_db.lock();
    return draft_account(*db, draft.account_id);
  }();
  const OutgoingMessage message = build_outgoing_message(mail.data_dir, account, draft);
  send_smtp(account, account_password(account.id), message);
  file_sent_message(mail, account, draft, message);
}

void discard_draft_in_scope(const MailContext& mail, const Scope& scope, std::int64_t id) {
  TouchedAccounts touched;
  {
    auto db = mail.main_db.lock();
    check_messages_in_scope(scope, *db, {id});
    std::optional<MessageRef> ref = load_message_ref(*db, id);
    if (!ref) return;
    if (!ref->draft && ref->role != "drafts") throw AppError(std::string(mail_texts::kNotADraft));
    Txn txn(*db);
    touched = apply_delete(txn, mail.data_dir, {id});
    txn.commit();
  }
  notify_mail_changed(mail, touched);
}

void check_draft_uploads(const std::vector<AttachIn>& attachments, const std::set<fs::path>& uploads) {
  for (const AttachIn& a : attachments) {
    std::optional<fs::path> path = canonical_or_none(fs::path(a.path));
    if (!path || !uploads.count(*path)) throw AppError(mail_texts::cannot_attach(a.name));
  }
}

std::vector<fs::path> canonical_paths(const std::vector<AttachIn>& attachments) {
  std::vector<fs::path> out;
  for (const AttachIn& a : attachments)
    if (std::optional<fs::path> path = canonical_or_none(fs::path(a.path))) out.push_back(std::move(*path));
  return out;
}

}  // namespace qs
