#include "mail/message_changes.hpp"

#include "mail/change_frame.hpp"
#include "mail/message_actions.hpp"
#include "store/folders.hpp"

namespace qs {

void set_flag_in_scope(const MailContext& mail, const Scope& scope, const std::vector<std::int64_t>& ids,
                       std::string_view flag, bool value) {
  run_message_change(mail, scope, ids, [&](Txn& txn) { return apply_flag_change(txn, ids, flag, value); });
}

void move_messages_in_scope(const MailContext& mail, const Scope& scope, const std::vector<std::int64_t>& ids,
                            std::int64_t folder_id) {
  // The file work that needs no lock is done without it: copies for another account are read and
  // parsed first (the move starts again once they are at hand), deleted files go after it.
  MoveFileWork outside;
  const auto move = [&] {
    run_message_change(mail, scope, ids, [&](Txn& txn) {
      folder_account_in_scope(scope, txn.db(), folder_id);
      return apply_move(txn, mail.data_dir, ids, folder_id, &outside);
    });
  };
  try {
    move();
  } catch (const CopiesWanted& wanted) {
    outside.sources = prepare_copy_sources(mail.data_dir, wanted);
    move();
  }
  finish_handed_removals(mail, outside.removals);
}

}  // namespace qs
