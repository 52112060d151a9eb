// The sentences the sync engine shows (as a "sync-status" text or an account form's error).
// Placeholders are filled in order by the code that uses them.
#pragma once

namespace qs::sync_texts {

// host, port, the failure
inline constexpr const char* kCouldNotReach = "could not reach {}:{} ({})";
// the failure
inline constexpr const char* kSignInFailed = "sign-in failed: {}";

}  // namespace qs::sync_texts
