#include "sync/pass.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "net/imap/error.hpp"
#include "store/accounts.hpp"
#include "store/delete.hpp"
#include "store/folders.hpp"
#include "store/txn.hpp"
#include "sync/folder_roles.hpp"
#include "sync/folder_sync.hpp"
#include "sync/replay.hpp"
#include "sync/role_folder.hpp"
#include "sync/session_helpers.hpp"
#include "sync/status.hpp"
#include "sync/texts.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

// A folder that the server refuses (a NO or BAD answer, such as to its SELECT) does not keep the
// folders after it from their turn; the pass fails with the first refusal once they had it. Any
// other failure ends the pass at once.
class RefusedFolders {
 public:
  template <class F>
  auto run(F&& sync_one) -> decltype(sync_one()) {
    try {
      return sync_one();
    } catch (const imap::ImapError& e) {
      if (!e.is_refusal()) throw;
      if (!first_) first_ = std::current_exception();
      return {};
    }
  }
  void throw_first() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

bool has_stored_folders(Db& db, std::int64_t account_id) {
  Stmt& st = db.cached("SELECT EXISTS(SELECT 1 FROM folders WHERE account_id = ?1)");
  ResetOnExit reset{st};
  st.bind(1, account_id);
  return st.step() && st.get_i64(0) != 0;
}

// The inbox (in an inbox pass) and whatever the replays touch, each folder at most once.
void short_pass(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id, PassMode mode,
                const TouchedFolders& replayed, const StopSignal* stop) {
  std::vector<std::string> queue;
  if (mode == PassMode::Inbox) {
    if (auto inbox = find_role_folder(db, account_id, "inbox")) queue.push_back(inbox->path);
  }
  queue.insert(queue.end(), replayed.begin(), replayed.end());
  std::set<std::string> taken;
  RefusedFolders refused;
  for (size_t i = 0; i < queue.size(); ++i) {
    const std::string path = queue[i];
    if (!taken.insert(path).second) continue;
    throw_if_stopped(stop);
    std::optional<Folder> f = find_folder_by_path(db, account_id, path);
    if (!f || !f->selectable || f->local) continue;
    set_sync_status(ctx, account_id, sync_texts::kStateSyncing, get_folder_leaf(f->name, f->delim));
    TouchedFolders more = refused.run([&] { return sync_folder(ctx, db, session, account_id, f->id, stop); });
    queue.insert(queue.end(), more.begin(), more.end());
  }
  refused.throw_first();
}

void store_server_folders(Db& db, std::int64_t account_id, const std::vector<ServerFolder>& folders) {
  static const std::string upsert =
      "INSERT INTO folders(account_id, path, name, delim, role, selectable) VALUES(?1, ?2, ?3, ?4, ?5, ?6)\n"
      "ON CONFLICT(account_id, path) DO UPDATE SET name = excluded.name, delim = excluded.delim,\n"
      "role = excluded.role, selectable = excluded.selectable";
  Txn txn(db);
  for (const ServerFolder& f : folders) {
    sql_execute(db, upsert,
                {account_id, std::string_view(f.path), std::string_view(f.name),
                 f.delim ? SqlValue(std::string_view(*f.delim)) : SqlValue(nullptr), std::string_view(f.role),
                 std::int64_t{f.selectable ? 1 : 0}});
  }
  txn.commit();
}

void full_pass(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id, const StopSignal* stop) {
  set_sync_status(ctx, account_id, sync_texts::kStateSyncing, sync_texts::kCheckingFolders);
  const std::vector<imap::MailboxListEntry> entries = session.client.list("", "*");
  // Every server has an inbox: a list without one is a broken answer, never "all folders are gone".
  const bool has_inbox = std::any_of(entries.begin(), entries.end(),
                                     [](const imap::MailboxListEntry& e) { return to_lower_ascii(e.name) == "inbox"; });
  if (!has_inbox) throw AppError(sync_texts::kNoInboxListed);

  const std::vector<ServerFolder> folders = discover_folders(entries);
  store_server_folders(db, account_id, folders);

  std::set<std::string> listed;
  for (const ServerFolder& f : folders) listed.insert(f.path);
  for (const Folder& stored : list_folders(db, account_id)) {
    if (stored.local || listed.count(stored.path)) continue;
    Txn txn(db);
    delete_folder_rows(txn, ctx.data_dir, stored.id);
    txn.commit();
  }
  ctx.emit("folders-changed", nlohmann::json{{"account_id", account_id}});

  std::vector<Folder> order;
  for (Folder& f : list_folders(db, account_id))
    if (f.selectable && !f.local) order.push_back(std::move(f));
  std::stable_sort(order.begin(), order.end(),
                   [](const Folder& a, const Folder& b) { return role_rank(a.role) < role_rank(b.role); });

  TouchedFolders touched;
  RefusedFolders refused;
  for (const Folder& f : order) {
    throw_if_stopped(stop);
    TouchedFolders more = refused.run([&] { return sync_folder(ctx, db, session, account_id, f.id, stop); });
    touched.insert(more.begin(), more.end());
  }
  // Folders that changes carried out between batches touched get one more look at the end.
  for (const std::string& path : touched) {
    throw_if_stopped(stop);
    if (std::optional<Folder> f = find_folder_by_path(db, account_id, path))
      refused.run([&] { return sync_folder(ctx, db, session, account_id, f->id, stop); });
  }
  refused.throw_first();
}

}  // namespace

void sync_account(SyncContext& ctx, Db& db, std::int64_t account_id, std::optional<ImapSession>& slot, PassMode mode,
                  StopSignal* stop) {
  std::optional<Account> account = load_account(db, account_id);
  if (!account) throw AppError(sync_texts::kAccountRemoved);
  if (account->archive) return;

  if (!slot) {
    set_sync_status(ctx, account_id, sync_texts::kStateSyncing, sync_texts::kConnecting);
    const std::string secret = account_password(account_id);
    ImapSession session = connect_imap(*account, secret, stop);
    check_capabilities(session);
    slot.emplace(std::move(session));
  }
  ImapSession& session = *slot;
  // A stop during the pass cuts its reads short; between passes the worker ends by itself.
  StopSignal::Hold cut_on_stop = stop ? stop->hold(session.client.abort_handle()) : StopSignal::Hold{};

  const TouchedFolders replayed = replay_ops(ctx, db, session, account_id, stop);
  if (mode != PassMode::Full && has_stored_folders(db, account_id)) {
    short_pass(ctx, db, session, account_id, mode, replayed, stop);
  } else {
    full_pass(ctx, db, session, account_id, stop);
  }
}

}  // namespace qs
