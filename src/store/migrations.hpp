// Changes to older stores that the schema batch cannot make by itself, as numbered steps: each runs
// once, in number order, in a transaction of its own that also records its number as the store's
// PRAGMA user_version. A released step keeps its number and its meaning; new steps go at the end.
// REQUIRES: the caller holds the connection (the AppState lock for the shared one), after the batch.
#pragma once

#include "store/sqlite.hpp"

namespace qs {

// The number of the last step; a store at this user_version is up to date.
int latest_migration();

// Runs the steps the store has not run yet. The first failure throws the library's error; the
// steps before it stay done and the next start goes on from there.
void run_migrations(Db& db);

}  // namespace qs
