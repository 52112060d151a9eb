// What the mail operations use of the running program: the main database connection, the data
// directory, the sync context (worker wake-ups, kept statuses, the indexer's wake-up, the event
// sink) and the paths the user picked for attaching. The shell's AppState hands one out
// (AppState::mail()); the references it holds outlive it. Any thread; each member keeps its own
// lock, as AppState documents.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "store/split_count.hpp"
#include "store/sqlite.hpp"
#include "sync/context.hpp"
#include "util/guarded.hpp"

namespace qs {

struct MailContext {
  Guarded<Db>& main_db;  // held for the whole of one store operation, never while talking to a server
  std::filesystem::path data_dir;
  std::shared_ptr<SyncContext> sync_context;
  // Canonical paths of files the user picked or dropped; a draft may attach only these or files
  // under "staging".
  Guarded<std::set<std::filesystem::path>>& attach_paths;
  // Counts large search totals in parts, under main_db's lock; none: searches count alone.
  SplitCount* search_count = nullptr;

  // To the sink of the sync context; nowhere when there is none.
  void emit(const std::string& name, const nlohmann::json& payload) const {
    if (sync_context) sync_context->emit(name, payload);
  }
};

}  // namespace qs
