#include "mail/drafts.hpp"

#include <chrono>

#include "mail/message_actions.hpp"
#include "mail/texts.hpp"
#include "store/json_ids.hpp"
#include "store/message_ref.hpp"
#include "store/store_message.hpp"
#include "sync/context.hpp"
#include "sync/ops.hpp"
#include "sync/role_folder.hpp"

namespace qs {

namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::int64_t store_draft(Db& db, const std::filesystem::path& data_dir, const Account& account, const DraftInput& draft,
                         const OutgoingMessage& message) {
  Txn txn(db);
  std::optional<Folder> drafts = find_role_folder(db, account.id, "drafts");
  if (!drafts) throw AppError(std::string(mail_texts::kNoDraftsFolder));
  MessageInput input;
  input.raw = message.stored;
  input.account_id = account.id;
  input.folder_id = drafts->id;
  input.arrival = now_seconds();
  input.seen = true;
  input.draft = true;
  const std::int64_t id = store_message(txn, data_dir, input);
  enqueue_op(db, account.id, Op{Op::Append{drafts->path, id, {"\\Draft", "\\Seen"}, false}});
  if (draft.draft_id) remove_previous_draft(txn, data_dir, *draft.draft_id);
  txn.commit();
  return id;
}

void remove_previous_draft(Txn& txn, const std::filesystem::path& data_dir, std::int64_t message_id) {
  std::optional<MessageRef> ref = load_message_ref(txn.db(), message_id);
  if (!ref) return;
  if (!ref->draft && ref->role != "drafts") return;
  apply_delete(txn, data_dir, {message_id});
}

void notify_account_changed(SyncContext& sync, std::int64_t account_id) {
  wake_sync(sync.workers, account_id, SyncRequest::Changes);
  nlohmann::json payload = nlohmann::json::object();
  payload["account_id"] = nullptr;
  payload["accounts"] = json_id_array({account_id});
  sync.emit("mail-changed", payload);
}

}  // namespace qs
