#include "mail/message_actions.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "mail/texts.hpp"
#include "store/delete.hpp"
#include "store/folders.hpp"
#include "store/message_files.hpp"
#include "store/message_ref.hpp"
#include "store/store_message.hpp"
#include "sync/ops.hpp"
#include "util/app_error.hpp"
#include "util/parallel.hpp"

namespace qs {

namespace {

// At most this many ids go into one statement.
constexpr size_t kSlice = 400;

// Ordered by account id, then path byte by byte; each group's refs in input order.
using Groups = std::map<std::pair<std::int64_t, std::string>, std::vector<MessageRef>>;

Groups group_refs(Db& db, const std::vector<std::int64_t>& ids) {
  Groups groups;
  for (MessageRef& ref : load_message_refs(db, ids)) {
    auto key = std::make_pair(ref.account_id, ref.path);
    groups[std::move(key)].push_back(std::move(ref));
  }
  return groups;
}

bool has_message_id(const std::optional<std::string>& message_id) { return message_id && !message_id->empty(); }

std::vector<Target> targets_of(const std::vector<MessageRef>& refs) {
  std::vector<Target> out;
  out.reserve(refs.size());
  for (const MessageRef& r : refs) out.push_back(Target{r.uid, r.message_id, r.server_size});
  return out;
}

std::vector<std::int64_t> ids_of(const std::vector<MessageRef>& refs) {
  std::vector<std::int64_t> out;
  out.reserve(refs.size());
  for (const MessageRef& r : refs) out.push_back(r.id);
  return out;
}

// The upload of a message kept only here: its seen and flagged states go with it; one without a
// Message-ID is dropped once uploaded, since the next sync can only bring the server's copy back
// as a new message.
Op append_of(const std::string& dest, std::int64_t msg_id, const MessageRef& source) {
  std::vector<std::string> flags;
  if (source.seen) flags.push_back("\\Seen");
  if (source.flagged) flags.push_back("\\Flagged");
  return Op{Op::Append{dest, msg_id, std::move(flags), !has_message_id(source.message_id)}};
}

// Runs "UPDATE OR FAIL messages SET " + `set` + " WHERE id IN (ids)" over the ids in slices, with
// `value` bound as ?1. OR FAIL: a failed statement need not undo itself, since the caller rolls
// back the transaction (or its savepoint), so SQLite keeps no statement journal (a copy of every
// page the statement first touches: a tenth of a large move's time).
void update_in_slices(Db& db, const std::string& set, const std::vector<std::int64_t>& ids, std::int64_t value) {
  const std::string head = "UPDATE OR FAIL messages SET " + set + " WHERE id IN (";
  for (size_t begin = 0; begin < ids.size(); begin += kSlice) {
    Stmt st = db.prepare(head + sql_id_list(ids, begin, std::min(ids.size(), begin + kSlice)) + ")");
    st.bind(1, value);
    execute_bound(db, st);
  }
}

void repoint(Db& db, const std::vector<std::int64_t>& ids, std::int64_t folder_id) {
  update_in_slices(db, "folder_id = ?1, uid = NULL", ids, folder_id);
}

// The stored flagged state and date of a message copied to another account.
std::pair<bool, std::int64_t> flagged_and_date(Db& db, std::int64_t id) {
  Stmt& st = db.cached("SELECT flagged, date FROM messages WHERE id = ?1");
  ResetOnExit guard{st};
  st.bind(1, id);
  if (!st.step()) return {false, 0};
  return {st.get_i64(0) != 0, st.get_i64(1)};
}

// New rows of the destination account for the group's messages, with their files; answers the new
// ids in the group's order. Sources prepared beforehand are taken from `sources` while their account
// and date still hold; the others are read and parsed here, on a few threads.
std::vector<std::int64_t> copy_to_account(Txn& txn, const std::filesystem::path& data_dir,
                                          const std::vector<MessageRef>& refs, const Folder& dest,
                                          CopySources* sources) {
  std::vector<PreparedMessage> batch(refs.size());
  std::vector<size_t> to_read;
  for (size_t i = 0; i < refs.size(); ++i) {
    const auto [flagged, date] = flagged_and_date(txn.db(), refs[i].id);
    auto found = sources ? sources->find(refs[i].id) : CopySources::iterator{};
    if (sources && found != sources->end() && found->second.input.account_id == refs[i].account_id &&
        found->second.input.arrival == date) {
      batch[i] = std::move(found->second);
    } else {
      to_read.push_back(i);
    }
    MessageInput& in = batch[i].input;
    in.flagged = flagged;
    in.arrival = date;
    in.account_id = dest.account_id;
    in.folder_id = dest.id;
    in.seen = refs[i].seen;
    in.draft = refs[i].draft;
  }
  parallel_for(to_read.size(), [&](size_t k) {
    const size_t i = to_read[k];
    const Bytes raw = read_message_body(data_dir, refs[i].account_id, refs[i].id);
    batch[i].input.raw.assign(raw.begin(), raw.end());
    batch[i] = prepare_message(std::move(batch[i].input));
  });
  return store_prepared(txn, data_dir, batch);
}

// The messages of `groups` that a move to `dest` would copy to another account, with their dates.
CopiesWanted copies_wanted(Db& db, const Groups& groups, const Folder& dest) {
  CopiesWanted wanted;
  for (const auto& [key, refs] : groups) {
    if (key.first == dest.account_id) continue;
    for (const MessageRef& r : refs) wanted.messages.push_back({r.id, r.account_id, flagged_and_date(db, r.id).second});
  }
  return wanted;
}

}  // namespace

TouchedAccounts apply_flag_change(Txn& txn, const std::vector<std::int64_t>& ids, std::string_view flag, bool value) {
  static const std::map<std::string_view, std::pair<const char*, const char*>> kFlags = {
      {"seen", {"seen", "\\Seen"}}, {"flagged", {"flagged", "\\Flagged"}}, {"answered", {"answered", "\\Answered"}}};
  auto found = kFlags.find(flag);
  if (found == kFlags.end()) throw AppError(mail_texts::unknown_flag(flag));
  const auto [column, imap_flag] = found->second;

  TouchedAccounts touched;
  Db& db = txn.db();
  for (const auto& [key, refs] : group_refs(db, ids)) {
    update_in_slices(db, std::string(column) + " = ?1", ids_of(refs), value ? 1 : 0);
    if (refs.front().local) continue;
    enqueue_op(db, key.first, Op{Op::Flags{key.second, targets_of(refs), imap_flag, value}});
    touched.insert(key.first);
  }
  return touched;
}

TouchedAccounts apply_move(Txn& txn, const std::filesystem::path& data_dir, const std::vector<std::int64_t>& ids,
                           std::int64_t folder_id, MoveFileWork* outside) {
  Db& db = txn.db();
  const std::optional<Folder> dest = load_folder(db, folder_id);
  if (!dest) throw AppError(std::string(mail_texts::kFolderGone));

  Groups groups = group_refs(db, ids);
  if (outside && !outside->sources) {
    CopiesWanted wanted = copies_wanted(db, groups, *dest);
    if (!wanted.messages.empty()) throw wanted;
  }
  HandedRemovals* handed = outside ? &outside->removals : nullptr;
  CopySources* sources = outside && outside->sources ? &*outside->sources : nullptr;
  TouchedAccounts touched;
  for (auto& [key, all] : groups) {
    const auto [account, path] = key;
    std::vector<MessageRef> refs;
    for (MessageRef& r : all)
      if (r.folder_id != dest->id) refs.push_back(std::move(r));
    if (refs.empty()) continue;
    touched.insert(account);
    const bool source_local = refs.front().local;

    if (account != dest->account_id) {
      const std::vector<std::int64_t> copies = copy_to_account(txn, data_dir, refs, *dest, sources);
      if (!dest->local)
        for (size_t i = 0; i < refs.size(); ++i)
          enqueue_op(db, dest->account_id, append_of(dest->path, copies[i], refs[i]));
      if (!source_local) enqueue_op(db, account, Op{Op::Delete{path, targets_of(refs)}});
      delete_messages(txn, data_dir, ids_of(refs), handed);
      touched.insert(dest->account_id);
    } else if (source_local || dest->local) {
      if (!source_local) enqueue_op(db, account, Op{Op::Delete{path, targets_of(refs)}});
      repoint(db, ids_of(refs), dest->id);
      if (!dest->local)
        for (const MessageRef& r : refs) enqueue_op(db, account, append_of(dest->path, r.id, r));
    } else {
      enqueue_op(db, account, Op{Op::Move{path, targets_of(refs), dest->path}});
      // Each row waits in the destination for the server's copy, which its next sync matches to it
      // (waiting_copies.hpp); where the move cannot reach the server, the row goes up from there.
      repoint(db, ids_of(refs), dest->id);
    }
  }
  return touched;
}

CopySources prepare_copy_sources(const std::filesystem::path& data_dir, const CopiesWanted& wanted) {
  std::vector<std::optional<PreparedMessage>> read(wanted.messages.size());
  parallel_for(wanted.messages.size(), [&](size_t i) {
    const CopiesWanted::Message& m = wanted.messages[i];
    MessageInput in;
    try {
      const Bytes raw = read_message_body(data_dir, m.account_id, m.id);
      in.raw.assign(raw.begin(), raw.end());
    } catch (const std::exception&) {
      return;
    }
    in.account_id = m.account_id;
    in.arrival = m.date;
    read[i] = prepare_message(std::move(in));
  });
  CopySources sources;
  sources.reserve(read.size());
  for (size_t i = 0; i < read.size(); ++i)
    if (read[i]) sources.emplace(wanted.messages[i].id, std::move(*read[i]));
  return sources;
}

TouchedAccounts apply_delete(Txn& txn, const std::filesystem::path& data_dir, const std::vector<std::int64_t>& ids) {
  TouchedAccounts touched;
  for (const auto& [key, refs] : group_refs(txn.db(), ids)) {
    if (!refs.front().local) enqueue_op(txn.db(), key.first, Op{Op::Delete{key.second, targets_of(refs)}});
    delete_messages(txn, data_dir, ids_of(refs));
    touched.insert(key.first);
  }
  return touched;
}

}  // namespace qs
