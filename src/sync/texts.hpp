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

// The line for a queued change with targets it could not carry out as queued (util/log.hpp): this
// prefix; each reason that applies followed by a blank and its targets as JSON, joined by "; ";
// then "; " and kRestCarriedOut when other targets were carried out; then a blank and the change's
// JSON text in parentheses.
inline constexpr const char* kLeavingTargets = "leaving targets of a queued change: ";
// A moved message that the source folder on the server no longer holds (another client expunged it,
// before the change or while it was carried out); its local copy goes up by upload.
inline constexpr const char* kGoneFromFolder = "the folder on the server no longer holds the message";
// The UID holds another message than the one the change was queued for, and the folder holds the
// queued message nowhere else.
inline constexpr const char* kUidHoldsAnother = "another message holds the UID on the server";
// The UID holds another message; the change was carried out on the UID that holds its message now.
inline constexpr const char* kFoundUnderAnotherUid = "found under another UID and carried out there";
// Refused again once the messages another client expunged meanwhile were left out.
inline constexpr const char* kRefusedByServer = "refused by the server";
inline constexpr const char* kRestCarriedOut = "the rest carried out";

// The lines of a folder's sync that uploaded local copies no server message matched: this prefix,
// the folder's path, ": " and the number uploaded; or, for one the server refused, the other
// prefix, the path, ": " and the error.
inline constexpr const char* kCopiesUploaded = "local copies without a server message uploaded to ";
inline constexpr const char* kCopyNotUploaded = "a local copy without a server message was refused by ";

// The one diagnostic line (util/log.hpp): this prefix, the error's text, a blank and the dropped
// change's JSON text in parentheses.
inline constexpr const char* kDroppingChange = "dropping change the server refused: ";

}  // namespace qs::sync_texts
