// The store's tables, indexes and full-text table, and the migrations of older stores.
// apply_schema runs once per start on the shared connection, before any worker, the indexer or
// the remote server opens its own connection; every later connection sees the full schema.
// REQUIRES: the caller holds the connection (the AppState lock for the shared one).
#pragma once

#include <string_view>

#include "store/sqlite.hpp"

namespace qs {

// One SQL text; every statement is idempotent, so it runs unchanged on every start.
std::string_view schema_batch();

// The batch, then the columns and key changes that older stores lack, then the numbered
// migrations (migrations.hpp). The first failure throws the library's error; statements that ran
// before it stay in effect and the next start retries.
void apply_schema(Db& db);

// Adds `column` to `table` as INTEGER NOT NULL DEFAULT 0 unless the table already has it.
// Both names are fixed identifiers of the program, never user text.
void ensure_column(Db& db, std::string_view table, std::string_view column);
// The same with the column's definition, a fixed text of the program ("TEXT NOT NULL DEFAULT ''").
void ensure_column(Db& db, std::string_view table, std::string_view column, std::string_view definition);

// Rebuilds an older table whose row ids were declared without AUTOINCREMENT, so the ids of deleted
// rows are never handed out again. A table that already has it, or does not exist, is left alone.
// Returns whether the table was rebuilt (its indexes are gone until the batch runs again).
bool ensure_autoincrement(Db& db, std::string_view table);

}  // namespace qs
