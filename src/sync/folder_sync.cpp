#include "sync/folder_sync.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "content/mime.hpp"
#include "net/imap/error.hpp"
#include "store/delete.hpp"
#include "store/folders.hpp"
#include "store/store_message.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"
#include "sync/session_helpers.hpp"
#include "sync/status.hpp"
#include "sync/texts.hpp"
#include "sync/waiting_copies.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

// One message as the server lists it, and one as the folder stores it. Both lists are kept in UID
// order, one entry per UID, so the two are compared in one walk.
struct ServerEntry {
  std::uint32_t uid = 0;
  StoredFlags flags;
  std::uint32_t size = 0;
};

// Ordered so that an entry packs into 24 bytes: a large folder holds one per message.
struct LocalEntry {
  std::int64_t id = 0;
  std::uint32_t uid = 0;
  StoredFlags flags;
  std::optional<std::uint32_t> server_size;  // the size the server last reported
};

using UidSet = std::unordered_set<std::uint32_t>;

// Puts `list` in UID order with one entry per UID, the last one read. Both lists arrive in UID
// order as a rule (the server answers "1:*" in sequence order, the local query walks the folder's
// UID index), so the check is usually all this costs.
template <class Entry>
void keep_last_per_uid(std::vector<Entry>& list) {
  auto out_of_order = [](const Entry& a, const Entry& b) { return a.uid >= b.uid; };
  if (std::adjacent_find(list.begin(), list.end(), out_of_order) == list.end()) return;
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.uid < b.uid; });
  auto out = list.begin();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (std::next(it) == list.end() || std::next(it)->uid != it->uid) *out++ = *it;
  list.erase(out, list.end());
}

const ServerEntry* find_uid(const std::vector<ServerEntry>& server, std::uint32_t uid) {
  auto it = std::lower_bound(server.begin(), server.end(), uid,
                             [](const ServerEntry& e, std::uint32_t u) { return e.uid < u; });
  return it != server.end() && it->uid == uid ? &*it : nullptr;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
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

// Every message of the mailbox with its flags and size; a later response for a UID replaces an
// earlier one.
std::vector<ServerEntry> fetch_server_list(ImapSession& session) {
  std::vector<ServerEntry> server;
  session.client.uid_fetch("1:*", "(UID FLAGS RFC822.SIZE)", [&](imap::FetchData& f) {
    if (!f.uid) return;
    ServerEntry& e = server.emplace_back(ServerEntry{*f.uid, {}, 0});
    if (f.flags) e.flags = stored_flags(*f.flags);
    if (f.size) e.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(*f.size, UINT32_MAX));
  });
  keep_last_per_uid(server);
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

// The folder's messages that have a UID, with their flags as one mask (seen 1, flagged 2, answered
// 4, draft 8) and the server's size; a later row for a UID wins.
std::vector<LocalEntry> load_local_list(Db& db, std::int64_t folder_id) {
  std::vector<LocalEntry> local;
  Stmt& st = db.cached(
      "SELECT id, uid, seen + flagged * 2 + answered * 4 + draft * 8, server_size FROM messages\n"
      "             WHERE folder_id = ?1 AND uid IS NOT NULL");
  ResetOnExit reset{st};
  st.bind(1, folder_id);
  while (st.step()) {
    const std::int64_t uid = st.get_i64(1);
    const std::int64_t mask = st.get_i64(2);
    if (uid < 0 || uid > UINT32_MAX || mask < 0 || mask > 0xFF) continue;
    LocalEntry& e = local.emplace_back(
        LocalEntry{st.get_i64(0), static_cast<std::uint32_t>(uid),
                   StoredFlags{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0}, std::nullopt});
    if (!st.is_null(3)) {
      const std::int64_t size = st.get_i64(3);
      if (size >= 0 && size <= UINT32_MAX) e.server_size = static_cast<std::uint32_t>(size);
    }
  }
  keep_last_per_uid(local);
  return local;
}

// The folder's stored list, read on a helper thread while the server answers SELECT and the flags
// fetch, which on a large mailbox take longer than the read. The worker lends its connection to the
// helper from the start until wait() or take() returns, and does not touch it meanwhile; the
// destructor waits too. The list stands for one read after the fetch as long as no other connection
// committed in between; otherwise it is read again. Helper threads take names of their own, so that
// only the worker is called after its account.
class EarlyLocalList {
 public:
  EarlyLocalList(Db& db, std::int64_t folder_id)
      : db_(db),
        folder_id_(folder_id),
        version_(db.data_version()),
        list_(std::async(std::launch::async, [&db, folder_id] {
          pthread_setname_np(pthread_self(), "qs-list");
          return load_local_list(db, folder_id);
        })) {}
  EarlyLocalList(const EarlyLocalList&) = delete;
  EarlyLocalList& operator=(const EarlyLocalList&) = delete;
  ~EarlyLocalList() { wait(); }

  void wait() {
    if (list_.valid()) list_.wait();
  }
  // The list as a read now would give it. REQUIRES: this connection wrote no message row since
  // the start.
  std::vector<LocalEntry> take() {
    std::vector<LocalEntry> early = list_.get();
    if (db_.data_version() == version_) return early;
    return load_local_list(db_, folder_id_);
  }

 private:
  Db& db_;
  std::int64_t folder_id_;
  std::int64_t version_;
  std::future<std::vector<LocalEntry>> list_;
};

// A stored message whose size on the server is not the one stored with it.
struct SizeChange {
  std::int64_t id = 0;
  std::uint32_t uid = 0;
  std::uint32_t size = 0;  // the server's
};

// What a folder's stored messages lack or have too much against the server's list.
struct Differences {
  std::vector<std::int64_t> gone;                               // stored, no longer on the server
  std::vector<std::pair<std::int64_t, StoredFlags>> new_flags;  // the server's flags differ
  std::vector<NewMessage> fresh;                                // on the server only, newest first
  std::vector<SizeChange> first_sizes;                          // none stored yet
  std::vector<SizeChange> other_sizes;                          // another size than the stored one
};

// One walk over both lists in UID order. UIDs that queued changes name keep their local flags and
// are not downloaded; a message gone from the server goes whatever names it. Sizes are compared
// whatever names the message: a queued change must not reach another message under its UID.
Differences compare(const std::vector<LocalEntry>& local, const std::vector<ServerEntry>& server,
                    const UidSet& guarded) {
  Differences d;
  size_t s = 0;
  auto take_new = [&](const ServerEntry& e) {
    if (!guarded.count(e.uid)) d.fresh.push_back(NewMessage{e.uid, e.size});
  };
  for (const LocalEntry& l : local) {
    while (s < server.size() && server[s].uid < l.uid) take_new(server[s++]);
    if (s == server.size() || server[s].uid != l.uid) {
      d.gone.push_back(l.id);
      continue;
    }
    if (server[s].flags != l.flags && !guarded.count(l.uid)) d.new_flags.emplace_back(l.id, server[s].flags);
    // A server that gives no size (0) tells nothing.
    if (server[s].size != 0 && l.server_size != server[s].size)
      (l.server_size ? d.other_sizes : d.first_sizes).push_back(SizeChange{l.id, l.uid, server[s].size});
    ++s;
  }
  while (s < server.size()) take_new(server[s++]);
  std::reverse(d.fresh.begin(), d.fresh.end());
  return d;
}

// Stores the four flags of a message.
void write_flags(Db& db, std::int64_t id, const StoredFlags& flags) {
  sql_execute(db, "UPDATE messages SET seen = ?1, flagged = ?2, answered = ?3, draft = ?4 WHERE id = ?5",
              {std::int64_t{flags.seen}, std::int64_t{flags.flagged}, std::int64_t{flags.answered},
               std::int64_t{flags.draft}, id});
}

void write_server_sizes(Db& db, const std::vector<SizeChange>& sizes) {
  Stmt& st = db.cached("UPDATE messages SET server_size = ?1 WHERE id = ?2");
  for (const SizeChange& c : sizes) {
    st.bind(1, std::int64_t{c.size}).bind(2, c.id);
    execute_bound(db, st);
  }
}

// Whether a UID whose server size changed now holds a message with another Message-ID than the one
// stored for it: the folder was then made anew under the same UIDVALIDITY. Two messages without a
// Message-ID count as the same. One header fetch for kIdentityChunk UIDs, with a range-form set.
bool holds_other_messages(Db& db, ImapSession& session, std::int64_t folder_id,
                          const std::vector<SizeChange>& changed) {
  for (size_t at = 0; at < changed.size(); at += kIdentityChunk) {
    const size_t end = std::min(changed.size(), at + kIdentityChunk);
    std::vector<std::int64_t> ids;
    std::vector<std::uint32_t> uids;
    for (size_t i = at; i < end; ++i) {
      ids.push_back(changed[i].id);
      uids.push_back(changed[i].uid);
    }
    std::unordered_map<std::uint32_t, std::optional<std::string>> stored;
    for (size_t i = 0; i < ids.size(); i += kMatchChunk) {
      Stmt st = db.prepare("SELECT uid, message_id FROM messages WHERE folder_id = ?1 AND id IN (" +
                           sql_id_list(ids, i, std::min(ids.size(), i + kMatchChunk)) + ")");
      st.bind(1, folder_id);
      while (st.step()) stored[static_cast<std::uint32_t>(st.get_i64(0))] = st.get_opt_text(1);
    }
    bool other = false;
    session.client.uid_fetch(format_uid_ranges(uids), "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
                             [&](imap::FetchData& f) {
                               const std::string* header = f.header();
                               if (!f.uid || !header) return;
                               auto it = stored.find(*f.uid);
                               if (it != stored.end() && read_message_id(*header) != it->second) other = true;
                             });
    if (other) return true;
  }
  return false;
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

// Fetches the batches of the new list in order, each on a helper thread while the worker stores the
// one before. While a batch's answer is read, the command for the batch after it may be out already
// (never more than one ahead), so the server goes on from one answer to the next without waiting for
// us. The session is lent to the helper from start() until take() or settle() returns, and the
// caller must not touch it meanwhile. Every way out waits for the helper and reads the answer still
// due, so the session is left in step for its next command.
class BatchPipeline {
 public:
  BatchPipeline(ImapSession& session, const std::vector<NewMessage>& fresh, std::int64_t account_id,
                const Folder& folder)
      : session_(session), fresh_(fresh), account_id_(account_id), folder_(folder) {}
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;
  ~BatchPipeline() { settle(); }

  bool running() const { return next_.valid(); }
  // Where the next batch to start begins.
  size_t position() const { return started_; }
  // Starts the batch at position(). With `ahead`, the next batch's command goes out before this
  // batch's answer is read.
  void start(bool ahead) {
    const size_t begin = started_;
    const size_t end = batch_end(fresh_, begin);
    started_ = end;
    if (ready_.valid()) {
      next_ = std::move(ready_);
      return;
    }
    next_ = std::async(std::launch::async, [this, begin, end, ahead] {
      pthread_setname_np(pthread_self(), "qs-fetch");
      return fetch(begin, end, ahead);
    });
  }
  // The batch; throws what its fetch threw. The session is back with the caller either way.
  FetchedBatch take() { return next_.get(); }
  // Waits for the helper, then reads the answer to a command sent ahead and keeps that batch (or
  // its error) for the next start(): the session is then free for other commands.
  void settle() {
    if (next_.valid()) next_.wait();
    if (!ahead_) return;
    const Sent sent = *std::exchange(ahead_, std::nullopt);
    std::promise<FetchedBatch> batch;
    try {
      batch.set_value(read(sent));
    } catch (...) {
      batch.set_exception(std::current_exception());
    }
    ready_ = batch.get_future();
  }

 private:
  struct Sent {
    std::string tag;
    size_t begin = 0;
    size_t end = 0;
  };

  Sent send(size_t begin, size_t end) {
    std::vector<std::uint32_t> uids;
    for (size_t i = begin; i < end; ++i) uids.push_back(fresh_[i].uid);
    return Sent{session_.client.send_uid_fetch(format_uid_set(uids), "(UID FLAGS INTERNALDATE BODY.PEEK[])"), begin,
                end};
  }

  FetchedBatch fetch(size_t begin, size_t end, bool ahead) {
    const Sent current = ahead_ ? *std::exchange(ahead_, std::nullopt) : send(begin, end);
    if (ahead && end < fresh_.size()) ahead_ = send(end, batch_end(fresh_, end));
    try {
      return read(current);
    } catch (const std::exception& e) {
      // After a refusal the answer to the command sent ahead still comes and settle() reads it;
      // after anything else the connection is out of step and is dropped, so nothing is read.
      if (!imap::is_refusal(e)) {
        ahead_.reset();
        early_.clear();
      }
      throw;
    }
  }

  // The server's size of a message of `sent` or of the batch sent ahead, from the new list.
  std::optional<std::uint32_t> server_size(const Sent& sent, std::uint32_t uid) const {
    for (const Sent* batch : {&sent, ahead_ ? &*ahead_ : nullptr}) {
      if (!batch) continue;
      for (size_t i = batch->begin; i < batch->end; ++i)
        if (fresh_[i].uid == uid) return fresh_[i].size ? std::optional(fresh_[i].size) : std::nullopt;
    }
    return std::nullopt;
  }

  bool in_ahead_batch(std::uint32_t uid) const {
    if (!ahead_) return false;
    for (size_t i = ahead_->begin; i < ahead_->end; ++i)
      if (fresh_[i].uid == uid) return true;
    return false;
  }

  // Reads the answer to `sent`. The server may send messages of the batch sent ahead before this
  // answer ends: they are kept for that batch, matched by UID.
  FetchedBatch read(const Sent& sent) {
    std::vector<MessageInput> got = std::exchange(early_, {});
    const std::int64_t now = unix_now();
    session_.client.read_uid_fetch(sent.tag, [&](imap::FetchData& f) {
      if (!f.uid) return;
      for (auto& s : f.sections) {
        if (!s.section.empty() || s.origin || !s.data) continue;
        const StoredFlags flags = f.flags ? stored_flags(*f.flags) : StoredFlags{};
        MessageInput in;
        in.uid = *f.uid;
        in.server_size = server_size(sent, *f.uid);
        in.raw = std::move(*s.data);
        in.account_id = account_id_;
        in.folder_id = folder_.id;
        in.arrival = (f.internal_date ? imap::parse_internal_date(*f.internal_date) : std::nullopt).value_or(now);
        in.seen = flags.seen;
        in.flagged = flags.flagged;
        in.answered = flags.answered;
        in.draft = flags.draft;
        (in_ahead_batch(*f.uid) ? early_ : got).push_back(std::move(in));
        return;
      }
    });
    FetchedBatch batch;
    batch.end = sent.end;
    for (const MessageInput& in : got)
      if (folder_.role == "inbox" && !in.seen) batch.newest = std::max(batch.newest, in.arrival);
    batch.messages.resize(got.size());
    parallel_for(got.size(), [&](size_t i) { batch.messages[i] = prepare_message(std::move(got[i]), &run_); });
    return batch;
  }

  ImapSession& session_;
  ReadingRun run_;  // the folder's messages share readers across batches
  const std::vector<NewMessage>& fresh_;
  std::int64_t account_id_;
  const Folder& folder_;
  size_t started_ = 0;
  std::future<FetchedBatch> next_;
  std::optional<Sent> ahead_;        // sent, its answer not read yet; used by whoever holds the session
  std::vector<MessageInput> early_;  // messages of the ahead_ batch that came before its turn
  std::future<FetchedBatch> ready_;  // read by settle(), for the next start()
};

// Brings the stored folder in step with the selected mailbox: a folder made anew is reset,
// messages gone from the server go here too, flags follow the server (except where queued changes
// still name the message), and waiting local copies get their UIDs or go up (waiting_copies.hpp). Answers the new
// messages to download, newest first.
std::vector<NewMessage> reconcile_folder(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id,
                                         const Folder& folder) {
  // A new UIDVALIDITY or MAILBOXID means every UID we hold names some other message now.
  const FolderIdentity stored = stored_identity(db, account_id, folder.path);
  EarlyLocalList early(db, folder.id);
  const SelectedFolder selected = select_folder(session, folder.path);
  const bool reset = identity_changed(stored, selected);
  if (!stored.uidvalidity || reset || (selected.mailbox_id && selected.mailbox_id != stored.mailbox_id)) {
    early.wait();
    if (reset) reset_for_uidvalidity(ctx, db, account_id, folder);
    sql_execute(
        db, "UPDATE folders SET uidvalidity = ?1, mailbox_id = COALESCE(?2, mailbox_id) WHERE id = ?3",
        {std::int64_t{selected.uidvalidity.value_or(0)},
         selected.mailbox_id ? SqlValue{std::string_view(*selected.mailbox_id)} : SqlValue{nullptr}, folder.id});
  }

  const std::vector<ServerEntry> server =
      selected.exists == 0 ? std::vector<ServerEntry>{} : fetch_server_list(session);
  early.wait();
  UidSet guarded = protected_uids(db, account_id, folder.path);
  const std::vector<LocalEntry> local = reset ? load_local_list(db, folder.id) : early.take();
  Differences d = compare(local, server, guarded);
  bool changed = false;

  // Without a MAILBOXID, a size that changed under a UID is checked by Message-ID: another one
  // means the folder was made anew under the same UIDVALIDITY. The same one means the server only
  // counts sizes differently now; the new size is kept, so the next pass does not ask again.
  // A folder made anew whose messages under the old UIDs all keep their sizes reads as unchanged:
  // telling it would cost a header fetch of every message on every pass. The replay's own check
  // (held_check.hpp) still keeps queued changes off such messages by their Message-ID.
  if (!selected.mailbox_id && !d.other_sizes.empty() && holds_other_messages(db, session, folder.id, d.other_sizes)) {
    reset_for_uidvalidity(ctx, db, account_id, folder);
    guarded = protected_uids(db, account_id, folder.path);
    d = compare({}, server, guarded);
    changed = true;
  }

  // Gone from the server: deleted here too, even while a queued change names them.
  if (!d.gone.empty()) {
    Txn txn(db);
    delete_messages(txn, ctx.data_dir, d.gone);
    txn.commit();
    changed = true;
  }

  {
    Txn txn(db);
    for (const auto& [id, flags] : d.new_flags) write_flags(db, id, flags);
    write_server_sizes(db, d.first_sizes);
    write_server_sizes(db, d.other_sizes);
    txn.commit();
    if (!d.new_flags.empty()) changed = true;
  }

  if (place_waiting_copies(ctx, db, session, account_id, folder, d.fresh, [&](std::uint32_t uid) {
        const ServerEntry* s = find_uid(server, uid);
        return s ? s->flags : StoredFlags{};
      }))
    changed = true;
  if (changed) emit_mail_changed(ctx, account_id);
  return std::move(d.fresh);
}

// Downloads `fresh` in batches, each committed on its own. The next batch is fetched and parsed
// while the current one is stored, with the command for the one after it already sent, unless
// queued changes wait to be replayed first; a replay waits until no answer is due, so the session
// has one user at a time. Answers the folders the replays touched.
TouchedFolders download_new(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id,
                            const Folder& folder, const std::vector<NewMessage>& fresh, const StopSignal* stop) {
  TouchedFolders touched;
  const std::string leaf = get_folder_leaf(folder.name, folder.delim);
  const size_t total = fresh.size();
  const std::string total_text = "/" + std::to_string(total);
  BatchPipeline next(session, fresh, account_id, folder);
  auto start_fetch = [&](bool ahead) {
    throw_if_stopped(stop);
    set_sync_status(ctx, account_id, sync_texts::kStateSyncing,
                    leaf + " " + std::to_string(next.position()) + total_text);
    next.start(ahead);
  };
  std::optional<std::chrono::steady_clock::time_point> last_emit;
  for (size_t done = 0; done < total;) {
    throw_if_stopped(stop);
    if (!next.running()) start_fetch(!has_pending_ops(db, account_id));
    FetchedBatch batch = next.take();
    throw_if_stopped(stop);  // told to stop while it waited: the worker that replaces it stores this
    done = batch.end;
    if (done < total && !has_pending_ops(db, account_id)) start_fetch(true);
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
      next.settle();
      TouchedFolders more = replay_ops(ctx, db, session, account_id, stop);
      touched.insert(more.begin(), more.end());
      select_folder(session, folder.path);
    }
  }
  next.settle();
  return touched;
}

}  // namespace

StoredFlags stored_flags(const std::vector<std::string>& imap_flags) {
  StoredFlags out;
  for (const auto& f : imap_flags) {
    if (iequals_ascii(f, "\\Seen"))
      out.seen = true;
    else if (iequals_ascii(f, "\\Flagged"))
      out.flagged = true;
    else if (iequals_ascii(f, "\\Answered"))
      out.answered = true;
    else if (iequals_ascii(f, "\\Draft"))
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
  // The headers read while the folder is brought in step (matching waiting copies) share readers.
  std::vector<NewMessage> fresh;
  {
    ReadingRun run;
    const CallsInRun in_run(run);
    fresh = reconcile_folder(ctx, db, session, account_id, *folder);
  }
  return download_new(ctx, db, session, account_id, *folder, fresh, stop);
}

}  // namespace qs
