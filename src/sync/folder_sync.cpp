#include "sync/folder_sync.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "content/mime.hpp"
#include "store/delete.hpp"
#include "store/folders.hpp"
#include "store/store_message.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"
#include "sync/session_helpers.hpp"
#include "sync/status.hpp"
#include "sync/texts.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

struct ServerEntry {
  StoredFlags flags;
  std::uint32_t size = 0;
};

struct LocalEntry {
  std::int64_t id = 0;
  StoredFlags flags;
};

using ServerMap = std::unordered_map<std::uint32_t, ServerEntry>;
using LocalMap = std::unordered_map<std::uint32_t, LocalEntry>;
using UidSet = std::unordered_set<std::uint32_t>;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::int64_t> stored_uidvalidity(Db& db, std::int64_t folder_id) {
  Stmt& st = db.cached("SELECT uidvalidity FROM folders WHERE id = ?1");
  ResetOnExit reset{st};
  st.bind(1, folder_id);
  if (!st.step()) throw AppError(std::string(store_texts::kNoRows));
  return st.get_opt_i64(0);
}

void reset_for_uidvalidity(SyncContext& ctx, Db& db, std::int64_t account_id, const Folder& folder) {
  std::vector<std::int64_t> ids;
  {
    Stmt& st = db.cached("SELECT id FROM messages WHERE folder_id = ?1 AND uid IS NOT NULL");
    ResetOnExit reset{st};
    st.bind(1, folder.id);
    while (st.step()) ids.push_back(st.get_i64(0));
  }
  Txn txn(db);
  delete_messages(txn, ctx.data_dir, ids);
  // Changes queued under the old value must not act on whatever carries their UIDs now.
  const std::vector<std::string> lost = forget_queued_uids(db, account_id, folder.path);
  txn.commit();
  for (const std::string& payload : lost) report_dropped_change(sync_texts::kUidValidityChanged, payload);
}

ServerMap fetch_server_map(ImapSession& session) {
  ServerMap server;
  session.client.uid_fetch("1:*", "(UID FLAGS RFC822.SIZE)", [&](imap::FetchData& f) {
    if (!f.uid) return;
    ServerEntry e;
    if (f.flags) e.flags = stored_flags(*f.flags);
    if (f.size) e.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(*f.size, UINT32_MAX));
    server[*f.uid] = e;
  });
  return server;
}

// UIDs of this folder that queued Flags, Move or Delete changes name: their local state wins until
// the change is carried out, and they are not downloaded meanwhile.
UidSet protected_uids(Db& db, std::int64_t account_id, const std::string& path) {
  UidSet out;
  Stmt& st = db.cached("SELECT payload FROM ops WHERE account_id = ?1");
  ResetOnExit reset{st};
  st.bind(1, account_id);
  while (st.step()) {
    try {
      Op op = read_op(st.get_text(0));
      const std::vector<Target>* targets = op.targets();
      if (!targets || op.folder() != path) continue;
      for (const Target& t : *targets)
        if (t.uid) out.insert(*t.uid);
    } catch (const std::exception&) {
      // Unreadable rows protect nothing; the replay drops them.
    }
  }
  return out;
}

LocalMap load_local_map(Db& db, std::int64_t folder_id) {
  LocalMap local;
  Stmt& st = db.cached(
      "SELECT id, uid, seen, flagged, answered, draft FROM messages WHERE folder_id = ?1 AND uid IS NOT NULL");
  ResetOnExit reset{st};
  st.bind(1, folder_id);
  while (st.step()) {
    const std::int64_t uid = st.get_i64(1);
    if (uid < 0 || uid > UINT32_MAX) continue;
    const StoredFlags flags{st.get_i64(2) != 0, st.get_i64(3) != 0, st.get_i64(4) != 0, st.get_i64(5) != 0};
    local[static_cast<std::uint32_t>(uid)] = LocalEntry{st.get_i64(0), flags};
  }
  return local;
}

// Message-ID to the id of the folder's copy that waits for its UID; a later row wins.
std::unordered_map<std::string, std::int64_t> waiting_copies(Db& db, std::int64_t folder_id) {
  std::unordered_map<std::string, std::int64_t> out;
  Stmt& st =
      db.cached("SELECT id, message_id FROM messages WHERE folder_id = ?1 AND uid IS NULL AND message_id IS NOT NULL");
  ResetOnExit reset{st};
  st.bind(1, folder_id);
  while (st.step()) out[st.get_text(1)] = st.get_i64(0);
  return out;
}

// Stores the flags, and the UID when one is given (a kept UID stays).
void write_flags(Db& db, std::int64_t id, std::optional<std::uint32_t> uid, const StoredFlags& flags) {
  sql_execute(db,
              "UPDATE messages SET uid = COALESCE(?1, uid), seen = ?2, flagged = ?3, answered = ?4, draft = ?5 "
              "WHERE id = ?6",
              {uid ? SqlValue{static_cast<std::int64_t>(*uid)} : SqlValue{nullptr}, std::int64_t{flags.seen},
               std::int64_t{flags.flagged}, std::int64_t{flags.answered}, std::int64_t{flags.draft}, id});
}

// Gives waiting local copies the UIDs of new server messages with their Message-ID, and takes
// those UIDs off the download list. Answers whether any copy was matched.
bool match_waiting_copies(Db& db, ImapSession& session, const ServerMap& server, std::vector<NewMessage>& fresh,
                          std::unordered_map<std::string, std::int64_t>& waiting) {
  UidSet matched;
  for (size_t at = 0; at < fresh.size() && !waiting.empty(); at += kMatchChunk) {
    std::vector<std::uint32_t> chunk;
    for (size_t i = at; i < std::min(fresh.size(), at + kMatchChunk); ++i) chunk.push_back(fresh[i].uid);
    session.client.uid_fetch(format_uid_set(chunk), "(UID BODY.PEEK[HEADER])", [&](imap::FetchData& f) {
      const std::string* header = f.header();
      if (!f.uid || !header || waiting.empty()) return;
      std::optional<std::string> id = read_message_id(*header);
      if (!id) return;
      auto it = waiting.find(*id);
      if (it == waiting.end()) return;
      auto s = server.find(*f.uid);
      write_flags(db, it->second, *f.uid, s == server.end() ? StoredFlags{} : s->second.flags);
      waiting.erase(it);
      matched.insert(*f.uid);
    });
  }
  if (matched.empty()) return false;
  std::erase_if(fresh, [&](const NewMessage& m) { return matched.count(m.uid) != 0; });
  return true;
}

// Takes out of a batch the messages whose UID the folder already holds: a worker that replaced this
// one may have stored them meanwhile. REQUIRES: inside the batch's transaction, which holds the
// write lock, so no other connection stores between this check and the batch.
void drop_stored_uids(Db& db, std::int64_t folder_id, std::vector<PreparedMessage>& batch) {
  if (batch.empty()) return;
  std::vector<std::int64_t> uids;
  for (const PreparedMessage& m : batch) uids.push_back(static_cast<std::int64_t>(m.input.uid.value_or(0)));
  std::unordered_set<std::int64_t> stored;
  Stmt st = db.prepare("SELECT uid FROM messages WHERE folder_id = ?1 AND uid IN (" + sql_id_list(uids) + ")");
  st.bind(1, folder_id);
  while (st.step()) stored.insert(st.get_i64(0));
  if (stored.empty()) return;
  std::erase_if(batch, [&](const PreparedMessage& m) { return m.input.uid && stored.count(*m.input.uid); });
}

// One batch of new messages as the server sent them, in arrival order, parsed and ready to store;
// responses without UID or body are passed over.
struct FetchedBatch {
  size_t end = 0;  // the position in the new list after this batch
  std::vector<PreparedMessage> messages;
  std::int64_t newest = 0;  // the latest arrival among unseen inbox messages; 0 for none
};

FetchedBatch fetch_batch(ImapSession& session, const std::vector<NewMessage>& fresh, size_t begin, size_t end,
                         std::int64_t account_id, const Folder& folder) {
  std::vector<std::uint32_t> uids;
  for (size_t i = begin; i < end; ++i) uids.push_back(fresh[i].uid);
  FetchedBatch batch;
  batch.end = end;
  std::vector<MessageInput> got;
  got.reserve(uids.size());
  const std::int64_t now = unix_now();
  session.client.uid_fetch(format_uid_set(uids), "(UID FLAGS INTERNALDATE BODY.PEEK[])", [&](imap::FetchData& f) {
    if (!f.uid) return;
    for (auto& s : f.sections) {
      if (!s.section.empty() || s.origin || !s.data) continue;
      const StoredFlags flags = f.flags ? stored_flags(*f.flags) : StoredFlags{};
      MessageInput in;
      in.uid = *f.uid;
      in.raw = std::move(*s.data);
      in.account_id = account_id;
      in.folder_id = folder.id;
      in.arrival = (f.internal_date ? imap::parse_internal_date(*f.internal_date) : std::nullopt).value_or(now);
      in.seen = flags.seen;
      in.flagged = flags.flagged;
      in.answered = flags.answered;
      in.draft = flags.draft;
      if (folder.role == "inbox" && !in.seen) batch.newest = std::max(batch.newest, in.arrival);
      got.push_back(std::move(in));
      return;
    }
  });
  batch.messages.resize(got.size());
  parallel_for(got.size(), [&](size_t i) { batch.messages[i] = prepare_message(std::move(got[i])); });
  return batch;
}

// Fetches one batch on a helper thread. The session is lent to that thread from start() until
// take() or wait() returns, and the caller must not touch it meanwhile. Every path waits for the
// helper before the session, the list or the folder can go: the destructor waits too.
class BatchPrefetch {
 public:
  BatchPrefetch() = default;
  BatchPrefetch(const BatchPrefetch&) = delete;
  BatchPrefetch& operator=(const BatchPrefetch&) = delete;
  ~BatchPrefetch() { wait(); }

  bool running() const { return next_.valid(); }
  void start(ImapSession& session, const std::vector<NewMessage>& fresh, size_t begin, size_t end,
             std::int64_t account_id, const Folder& folder) {
    next_ = std::async(std::launch::async, fetch_batch, std::ref(session), std::cref(fresh), begin, end, account_id,
                       std::cref(folder));
  }
  // The batch; throws what the fetch threw. The session is back with the caller either way.
  FetchedBatch take() { return next_.get(); }
  void wait() {
    if (next_.valid()) next_.wait();
  }

 private:
  std::future<FetchedBatch> next_;
};

// Brings the stored folder in step with the selected mailbox: a UIDVALIDITY change resets it,
// messages gone from the server go here too, flags follow the server (except where queued changes
// still name the message), and waiting local copies get their UIDs. Answers the new messages to
// download, newest first.
std::vector<NewMessage> reconcile_folder(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id,
                                         const Folder& folder) {
  // UIDVALIDITY: a new value means every UID we hold names some other message now.
  const std::optional<std::int64_t> stored = stored_uidvalidity(db, folder.id);
  const SelectedFolder selected = select_folder(session, folder.path);
  const std::int64_t server_uv = selected.uidvalidity.value_or(0);
  if (stored && *stored != server_uv) reset_for_uidvalidity(ctx, db, account_id, folder);
  if (!stored || *stored != server_uv)
    sql_execute(db, "UPDATE folders SET uidvalidity = ?1 WHERE id = ?2", {server_uv, folder.id});

  const ServerMap server = selected.exists == 0 ? ServerMap{} : fetch_server_map(session);
  const UidSet guarded = protected_uids(db, account_id, folder.path);
  const LocalMap local = load_local_map(db, folder.id);
  bool changed = false;

  // Gone from the server: deleted here too, even while a queued change names them.
  std::vector<std::int64_t> gone;
  for (const auto& [uid, entry] : local)
    if (!server.count(uid)) gone.push_back(entry.id);
  if (!gone.empty()) {
    Txn txn(db);
    delete_messages(txn, ctx.data_dir, gone);
    txn.commit();
    changed = true;
  }

  {
    Txn txn(db);
    for (const auto& [uid, entry] : local) {
      auto s = server.find(uid);
      if (s == server.end() || s->second.flags == entry.flags || guarded.count(uid)) continue;
      write_flags(db, entry.id, std::nullopt, s->second.flags);
      changed = true;
    }
    txn.commit();
  }

  std::vector<NewMessage> fresh;
  for (const auto& [uid, entry] : server)
    if (!local.count(uid) && !guarded.count(uid)) fresh.push_back(NewMessage{uid, entry.size});
  std::sort(fresh.begin(), fresh.end(), [](const NewMessage& a, const NewMessage& b) { return a.uid > b.uid; });

  if (!fresh.empty()) {
    auto waiting = waiting_copies(db, folder.id);
    if (!waiting.empty() && match_waiting_copies(db, session, server, fresh, waiting)) changed = true;
  }
  if (changed) emit_mail_changed(ctx, account_id);
  return fresh;
}

// Downloads `fresh` in batches, each committed on its own. The next batch is fetched and parsed
// while the current one is stored, unless queued changes wait to be replayed first; a replay waits
// for the fetch in flight, so the session has one user at a time. Answers the folders the replays
// touched.
TouchedFolders download_new(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id,
                            const Folder& folder, const std::vector<NewMessage>& fresh, const StopSignal* stop) {
  TouchedFolders touched;
  const std::string leaf = get_folder_leaf(folder.name, folder.delim);
  const size_t total = fresh.size();
  const std::string total_text = "/" + std::to_string(total);
  BatchPrefetch next;
  size_t fetched = 0;  // the position after the last batch whose fetch was started
  auto start_fetch = [&] {
    throw_if_stopped(stop);
    set_sync_status(ctx, account_id, sync_texts::kStateSyncing, leaf + " " + std::to_string(fetched) + total_text);
    const size_t end = batch_end(fresh, fetched);
    next.start(session, fresh, fetched, end, account_id, folder);
    fetched = end;
  };
  std::optional<std::chrono::steady_clock::time_point> last_emit;
  for (size_t done = 0; done < total;) {
    throw_if_stopped(stop);
    if (!next.running()) start_fetch();
    FetchedBatch batch = next.take();
    throw_if_stopped(stop);  // told to stop while it waited: the worker that replaces it stores this
    done = batch.end;
    if (done < total && !has_pending_ops(db, account_id)) start_fetch();
    {
      Txn txn(db);
      drop_stored_uids(db, folder.id, batch.messages);
      store_prepared(txn, ctx.data_dir, batch.messages);
      txn.commit();
    }
    batch.messages.clear();

    // The first and the last batch always report; a long download about once a second.
    const auto now = std::chrono::steady_clock::now();
    if (!last_emit || done >= total || now - *last_emit >= std::chrono::seconds(1)) {
      emit_mail_changed(ctx, account_id);
      last_emit = now;
    }
    if (batch.newest > 0) ctx.emit("new-mail", nlohmann::json{{"account_id", account_id}, {"newest", batch.newest}});

    if (has_pending_ops(db, account_id)) {
      next.wait();
      TouchedFolders more = replay_ops(ctx, db, session, account_id, stop);
      touched.insert(more.begin(), more.end());
      select_folder(session, folder.path);
    }
  }
  next.wait();
  return touched;
}

}  // namespace

StoredFlags stored_flags(const std::vector<std::string>& imap_flags) {
  StoredFlags out;
  for (const auto& f : imap_flags) {
    const std::string lower = to_lower_ascii(f);
    if (lower == "\\seen")
      out.seen = true;
    else if (lower == "\\flagged")
      out.flagged = true;
    else if (lower == "\\answered")
      out.answered = true;
    else if (lower == "\\draft")
      out.draft = true;
  }
  return out;
}

size_t batch_end(const std::vector<NewMessage>& list, size_t begin) {
  size_t end = begin + 1;
  std::uint64_t bytes = list[begin].size;
  while (end < list.size() && end - begin < kBatchMessages && bytes + list[end].size <= kBatchBytes) {
    bytes += list[end].size;
    ++end;
  }
  return end;
}

TouchedFolders sync_folder(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id,
                           std::int64_t folder_id, const StopSignal* stop) {
  std::optional<Folder> folder = load_folder(db, folder_id);
  if (!folder) return {};
  const std::vector<NewMessage> fresh = reconcile_folder(ctx, db, session, account_id, *folder);
  return download_new(ctx, db, session, account_id, *folder, fresh, stop);
}

}  // namespace qs
