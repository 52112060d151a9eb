// Removing an account: archiving it when the user keeps the mail it has on this computer, or
// deleting everything of it (rows, message files, keyring entry).
//
// Thread rules: blocks the calling thread; holds the main connection's lock from the count to the
// forgetting of remote computers; the keyring and the event sink are used after it is released.
// Throws AppError with the store's error text.
#pragma once

#include <cstdint>

#include "mail/account_save.hpp"
#include "mail/mail_context.hpp"

namespace qs {

// Stops the account's worker, then, in one transaction: with `keep_local` and mail in its local
// folders, removes its server folders (with their messages) and queued changes and marks it
// archived; otherwise removes its messages, folders, queued changes and row, and after the commit
// its message folder. Then forgets its remote computers, deletes its keyring entry (a failure is
// ignored) and emits "folders-changed" {"account_id": id}. A failure rolls the transaction back
// and restarts the worker of an account that still needs one.
void delete_account(const MailContext& mail, std::int64_t id, bool keep_local,
                    const ForgetAccountDevices& forget_devices);

}  // namespace qs
