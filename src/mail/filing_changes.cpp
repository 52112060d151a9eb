#include "mail/filing_changes.hpp"

#include "store/delete.hpp"
#include "sync/ops.hpp"

namespace qs::filing {

void delete_for_good(Txn& txn, const std::filesystem::path& data_dir, const MessageRef& message) {
  if (!message.local)
    enqueue_op(txn.db(), message.account_id,
               Op{Op::Delete{message.path, {Target{message.uid, message.message_id}}}});
  delete_messages(txn, data_dir, {message.id});
}

void mark_answered(Txn& txn, std::int64_t message_id) {
  std::optional<MessageRef> ref = load_message_ref(txn.db(), message_id);
  if (!ref) return;
  sql_execute(txn.db(), "UPDATE messages SET answered = ?1 WHERE id = ?2", {std::int64_t{1}, message_id});
  if (!ref->local)
    enqueue_op(txn.db(), ref->account_id,
               Op{Op::Flags{ref->path, {Target{ref->uid, ref->message_id}}, "\\Answered", true}});
}

}  // namespace qs::filing
