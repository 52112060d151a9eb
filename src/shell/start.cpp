#include "shell/start.hpp"

#include <future>

#include "platform/data_dir.hpp"
#include "remote/server.hpp"
#include "shell/emitter.hpp"
#include "shell/remote_host.hpp"
#include "shell/windows.hpp"
#include "store/accounts.hpp"
#include "store/db.hpp"
#include "store/delete.hpp"
#include "store/encrypt_db.hpp"
#include "store/heal_marks.hpp"
#include "store/indexer.hpp"
#include "store/schema.hpp"
#include "store/store_encrypt.hpp"
#include "store/store_key.hpp"
#include "store/unlock_state.hpp"
#include "store/write_mark.hpp"
#include "util/app_error.hpp"

namespace qs {

namespace {

std::shared_ptr<AppState> build_state(Shell& shell, const std::filesystem::path& data_dir) {
  // Older stores kept plain message files; seal them in the background. Never joined.
  start_store_encrypt(data_dir);
  auto db_path = data_dir / std::string(kDatabaseFileName);
  Db main_db = open_database(db_path, kSharedCacheKib);
  apply_schema(main_db);
  // Deletions committed by a process that ended before their files were removed, and files
  // written by transactions it never ended; before any worker stores mail under those ids again.
  finish_pending_removals(main_db, data_dir);
  remove_uncommitted_files(main_db, data_dir);

  auto bus = std::make_shared<EventBus>();
  Shell* sh = &shell;  // the shell outlives everything the program starts
  WindowSink sink{[sh](const std::string& n, const std::string& p) { sh->emit_to_windows(n, p); },
                  [sh](bool on) { sh->set_new_mail_indicator(on); }};
  auto ctx = std::make_shared<SyncContext>();
  ctx->db_path = db_path;
  ctx->data_dir = data_dir;
  ctx->events = std::make_shared<const Emitter>(std::move(sink), bus);

  {
    Db accounts_db = open_database(db_path, kWorkerCacheKib);
    for (const Account& a : list_accounts(accounts_db)) {
      if (!a.archive) start_sync_worker(ctx, a.id);
    }
    // The attachment indexer, never joined: the settings operation wakes it through the context,
    // and it ends once no sender is left. A thread that cannot start fails the start.
    auto [wake, woken] = make_channel<Wake>();
    *ctx->indexer_wake.lock() = std::move(wake);
    start_attachment_indexer(std::move(woken), db_path, data_dir).detach();
  }
  // Messages an older version marked whatever made their reader fail; never joined.
  start_mark_healing(db_path, data_dir);

  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  state->sync_context = ctx;
  state->event_bus = bus;
  state->main_checkpoint = std::make_unique<BackgroundCheckpoint>(db_path, BackgroundCheckpoint::kLockedWriterPages);
  state->main_checkpoint->take_over(main_db);
  *state->main_db.lock() = std::move(main_db);
  state->search_count = std::make_unique<SplitCount>(
      [db_path] { return open_database(db_path, SplitCount::kReaderCacheKib); }, SplitCount::parts_for_this_machine());
  return state;
}

}  // namespace

void open_unlock_window(Shell& shell, bool encrypting) {
  set_unlock_state(encrypting ? "encrypting" : "unlock");
  shell.build_window(unlock_window_spec());
}

void start_app(Shell& shell) {
  if (!shell.app_state()) {
    auto state = build_state(shell, app_data_dir());
    // Off unless "remote_enabled" is "1"; a failed start shows only in the remote status.
    (void)start_remote_server(remote_host(state));
    shell.register_app_state(std::move(state));
  }
  if (shell.start_complete()) return;
  if (!shell.has_window("main")) shell.build_window(main_window_spec());
  shell.build_tray();
  shell.mark_start_complete();
}

void show_running_window(Shell& shell) {
  for (const char* label : {"main", "unlock"}) {
    if (!shell.has_window(label)) continue;
    for (WindowOp op : {WindowOp::Unminimize, WindowOp::Show, WindowOp::Focus}) {
      try {
        shell.window_op(label, op);
      } catch (const std::exception&) {
        // A window that refuses one step may still take the next.
      }
    }
    return;
  }
}

std::unique_ptr<InstanceGuard> setup_app(Shell& shell) {
  auto data_dir = app_data_dir();
  create_data_dir(data_dir);
  // Before anything in the directory is touched: the staging folder and the store may be in use.
  Shell* sh = &shell;  // the caller destroys the guard before the shell
  auto guard = claim_instance(data_dir, [sh] { sh->post([sh] { show_running_window(*sh); }); });
  if (!guard) return nullptr;
  std::error_code ec;
  std::filesystem::remove_all(data_dir / "staging", ec);
  // An encryption interrupted between its two renames leaves the plain file aside: put it back
  // first, and never start on a missing database.
  if (auto failed = restore_interrupted_swap(data_dir)) {
    shell.build_window(unlock_window_spec());
    set_unlock_state("failed: " + *failed);
    return guard;
  }
  try {
    open_key_set(data_dir);
  } catch (const AppError&) {
    open_unlock_window(shell, false);
    return guard;
  }
  if (is_plain_database(data_dir / std::string(kDatabaseFileName))) {
    open_unlock_window(shell, true);
    spawn_encrypt_job(data_dir, [&shell] { return run_start_on_main_thread(shell); });
    return guard;
  }
  start_app(shell);
  return guard;
}

std::optional<std::string> run_start_on_main_thread(Shell& shell) {
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = done->get_future();
  bool posted = shell.post([&shell, done] {
    try {
      start_app(shell);
      if (shell.has_window("unlock")) {
        try {
          shell.window_op("unlock", WindowOp::Destroy);
        } catch (...) {
        }
      }
      done->set_value(std::nullopt);
    } catch (const std::exception& e) {
      done->set_value(std::string(e.what()));
    }
  });
  if (!posted) return std::string("the event loop has ended");
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::string("receiving on a closed channel");
  }
}

}  // namespace qs
