// The fixed byte strings the store mixes into its key derivations, key checks and the associated data
// of sealed bytes. Every sealed file, key file, store check and encrypted database made so far depends
// on these exact bytes: they must never change. Each one is pinned by a known-answer test.
// Constants only; any thread.
#pragma once

#include <string_view>

namespace qs::labels {

// Associated data of the store key sealed under the recovery wrapping key in keys.json.
inline constexpr std::string_view kKeys = "qs-keys/1";
// Associated data of staged upload and compose files and the remote server's private key.
inline constexpr std::string_view kFile = "qs-file/1";
// Start of a message file's associated data; the account id, ":" and the message id follow.
inline constexpr std::string_view kMessageFilePrefix = "qs-m/";
// HMAC message of the store check kept in store.json.
inline constexpr std::string_view kKeyCheck = "Quillstork store key check";
// HKDF info of the wrapping key derived from a recovery key.
inline constexpr std::string_view kRecoveryKey = "Quillstork recovery key";
// HMAC message of the database key derived from the store key.
inline constexpr std::string_view kDatabaseKey = "Quillstork database key";

static_assert(kKeys.size() == 9);
static_assert(kFile.size() == 9);
static_assert(kMessageFilePrefix.size() == 5);
static_assert(kKeyCheck.size() == 26);
static_assert(kRecoveryKey.size() == 23);
static_assert(kDatabaseKey.size() == 23);

}  // namespace qs::labels
