#include "sync/idle.hpp"

#include <optional>
#include <thread>

#include "store/accounts.hpp"
#include "store/db.hpp"
#include "sync/connect.hpp"
#include "sync/texts.hpp"

namespace qs {

namespace {

void logout_quietly(ImapSession& session) {
  try {
    session.client.logout();
  } catch (const std::exception&) {
  }
}

// The account as it is stored now; nullopt for an archive-only account.
std::optional<Account> current_account(const SyncContext& ctx, std::int64_t account_id) {
  Db db = open_database(ctx.db_path, kWorkerCacheKib);
  std::optional<Account> account = load_account(db, account_id);
  if (!account) throw AppError(sync_texts::kAccountRemoved);
  if (account->archive) return std::nullopt;
  return account;
}

// One IDLE cycle: wait for a server line other than the keep-alive, or for the cycle to run out,
// then DONE (its answer ignored). Throws when the cycle failed.
void idle_cycle(ImapSession& session, std::chrono::milliseconds cycle) {
  session.client.idle_start();
  std::exception_ptr failure;
  try {
    session.client.idle_wait(cycle);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    session.client.idle_done();
  } catch (const std::exception&) {
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void idle_watcher(std::shared_ptr<SyncContext> ctx, std::int64_t account_id, Sender<SyncRequest> worker,
                  std::shared_ptr<StopSignal> stop, SyncTimings timings) {
  for (;;) {
    if (stop->is_set()) return;
    std::optional<ImapSession> session;
    try {
      std::optional<Account> account = current_account(*ctx, account_id);
      if (!account) return;
      const std::string secret = account_password(account_id);
      session.emplace(connect_imap(*account, secret, stop.get()));
      // A stop cuts the wait short; the session is then dropped without LOGOUT.
      StopSignal::Hold cut_on_stop = stop->hold(session->client.abort_handle());
      session->client.select("INBOX");
      for (;;) {
        if (stop->is_set()) break;
        idle_cycle(*session, timings.idle_cycle);
        if (stop->is_set()) break;
        if (!worker.send(SyncRequest::Inbox)) break;  // the worker has ended
      }
      logout_quietly(*session);
      return;
    } catch (const std::exception&) {
      session.reset();  // dropped without LOGOUT
    }
    for (int i = 0; i < timings.idle_pause_steps; ++i) {
      if (stop->is_set()) return;
      std::this_thread::sleep_for(timings.idle_pause_step);
    }
  }
}

}  // namespace qs
