// The shared application state: made once by the start routine, kept by the shell, borrowed by
// every command and remote request. Each guarded member has a lock of its own, and no code holds
// two of them at once unless its own comment says so. The main database connection's lock is
// held for the whole of one store operation and never while talking to a server.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "mail/mail_context.hpp"
#include "remote/remote_state.hpp"
#include "shell/draft_stash.hpp"
#include "store/checkpoint.hpp"
#include "store/split_count.hpp"
#include "store/sqlite.hpp"
#include "sync/context.hpp"
#include "util/event_bus.hpp"
#include "util/guarded.hpp"

namespace qs {

struct AppState {
  std::filesystem::path data_dir;
  std::shared_ptr<SyncContext> sync_context;
  std::shared_ptr<EventBus> event_bus;
  RemoteState remote;

  // Checkpoints the main connection's log on a thread of its own, so a large change does not copy
  // the log into the database inside its commit while it holds the lock. Declared before main_db,
  // which must close first.
  std::unique_ptr<BackgroundCheckpoint> main_checkpoint;
  Guarded<Db> main_db;  // page cache 32000 KiB
  // Reader connections that count large search totals in parts; used under main_db's lock.
  // Declared after main_db: its readers close first.
  std::unique_ptr<SplitCount> search_count;
  Guarded<DraftStash> draft_stash;
  // Canonical paths of files the user picked or dropped; a draft may attach only these or
  // files under "staging".
  Guarded<std::set<std::filesystem::path>> attach_paths;

  SyncWorkers& workers() { return sync_context->workers; }
  void emit(const std::string& name, const nlohmann::json& payload) const { sync_context->emit(name, payload); }
  // The handles the mail operations take; its references live as long as this state.
  MailContext mail() { return MailContext{main_db, data_dir, sync_context, attach_paths, search_count.get()}; }
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace qs
