// The sentences the sync engine shows (as a "sync-status" text or an account form's error) and the
// one diagnostic line it writes. Placeholders are filled in order by the code that uses them.
#pragma once

namespace qs::sync_texts {

// host, port, the failure
inline constexpr const char* kCouldNotReach = "could not reach {}:{} ({})";
// the failure
inline constexpr const char* kSignInFailed = "sign-in failed: {}";

// A pass for an account that is no longer stored.
inline constexpr const char* kAccountRemoved = "account removed";
// Followed by the error: the worker's own connection to the store could not be opened.
inline constexpr const char* kDatabasePrefix = "database: ";
// A LIST answer without any folder, or without the inbox: never taken as "every folder is gone".
inline constexpr const char* kNoInboxListed = "The server did not list an inbox";

// "sync-status" states and the fixed texts of "syncing".
inline constexpr const char* kStateSyncing = "syncing";
inline constexpr const char* kStateIdle = "idle";
inline constexpr const char* kStateError = "error";
inline constexpr const char* kConnecting = "Connecting";
inline constexpr const char* kCheckingFolders = "Checking folders";

// Why queued UID targets were left out: the folder was made anew on the server.
inline constexpr const char* kUidValidityChanged = "the folder's UIDVALIDITY changed on the server";

// Why a queued deletion or move left a UID alone: the UID holds another message than the one the
// change was queued for (the folder was made anew under the same UIDVALIDITY).
inline constexpr const char* kUidHoldsAnother = "another message holds the UID on the server";

// The one diagnostic line (util/log.hpp): this prefix, the error's text, a blank and the dropped
// change's JSON text in parentheses.
inline constexpr const char* kDroppingChange = "dropping change the server refused: ";

}  // namespace qs::sync_texts
