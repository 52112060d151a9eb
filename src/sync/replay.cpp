#include "sync/replay.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "content/mime.hpp"
#include "content/reader/pool.hpp"
#include "net/imap/command.hpp"
#include "net/imap/error.hpp"
#include "net/tls_stream.hpp"
#include "store/delete.hpp"
#include "store/message_files.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"
#include "sync/held_check.hpp"
#include "sync/same_message.hpp"
#include "sync/session_helpers.hpp"
#include "sync/texts.hpp"
#include "util/json_read.hpp"
#include "util/log.hpp"

namespace qs {

namespace {

struct OpRow {
  std::int64_t id = 0;
  std::string payload;
  std::int64_t tries = 0;
};

std::optional<OpRow> next_op_row(Db& db, std::int64_t account_id) {
  Stmt& st = db.cached("SELECT id, payload, tries FROM ops WHERE account_id = ?1 ORDER BY id LIMIT 1");
  ResetOnExit reset{st};
  st.bind(1, account_id);
  if (!st.step()) return std::nullopt;
  return OpRow{st.get_i64(0), st.get_text(1), st.get_i64(2)};
}

void delete_op_row(Db& db, std::int64_t id) { sql_execute(db, "DELETE FROM ops WHERE id = ?1", {id}); }

// Runs `each` on the UIDs in chunks of kReplayChunk, as UID set texts.
template <class F>
void for_each_chunk(const std::vector<std::uint32_t>& uids, F&& each) {
  for (size_t at = 0; at < uids.size(); at += kReplayChunk) each(format_uid_set(uids, at, at + kReplayChunk));
}

bool has_message_id(const Target& t) { return t.message_id && !t.message_id->empty(); }

// What a change's targets came to in its folder.
struct Resolved {
  std::vector<std::uint32_t> uids;  // to act on, in target order, each once
  std::vector<Target> of_uid;       // the target each of `uids` stands for
  std::vector<Target> other;        // another message holds the UID, and the folder has it nowhere else
  std::vector<Target> found;        // another message holds the UID; carried out where it is now
  std::vector<Target> gone;         // the folder no longer holds the message, or lost it meanwhile
  std::vector<Target> refused;      // refused by the server after it lost some of the messages

  std::set<std::uint32_t> taken;  // `uids` as a set

  void act_on(std::uint32_t uid, const Target& t) {
    uids.push_back(uid);
    of_uid.push_back(t);
    taken.insert(uid);
  }
  bool acts_on(std::uint32_t uid) const { return taken.count(uid) != 0; }
  // The targets of `uids` that the command left out, as gone; refused ones as refused.
  void gone_unless(const std::set<std::uint32_t>& done, const std::set<std::uint32_t>& refused_uids) {
    for (size_t i = 0; i < uids.size(); ++i)
      if (!done.count(uids[i])) (refused_uids.count(uids[i]) ? refused : gone).push_back(of_uid[i]);
  }
};

// The UIDs of `uids` that a COPY or MOVE answered with `copied` took along: all of them when the
// server named none.
std::set<std::uint32_t> copied_of(const std::vector<std::uint32_t>& uids, const std::optional<imap::CopyUid>& copied) {
  std::set<std::uint32_t> out;
  for (std::uint32_t uid : uids)
    if (!copied || copied->source.contains(uid)) out.insert(uid);
  return out;
}

struct Replayer {
  SyncContext& ctx;
  Db& db;
  ImapSession& session;
  std::int64_t account_id;
  TouchedFolders& touched;
  // An earlier attempt was started and may have reached the server before it was cut short.
  bool repeat;
  const std::string& payload;
  HeldCheck& held;

  // The one line for a change with targets it could not carry out as queued, written once the rest
  // was carried out; `gone` counts only where the change is a move.
  void report_left(const std::vector<Target>& all, const Resolved& r, bool with_gone) {
    const std::pair<const char*, const std::vector<Target>*> reasons[] = {
        {sync_texts::kGoneFromFolder, with_gone ? &r.gone : nullptr},
        {sync_texts::kUidHoldsAnother, &r.other},
        {sync_texts::kFoundUnderAnotherUid, &r.found},
        {sync_texts::kRefusedByServer, &r.refused},
    };
    std::string line = sync_texts::kLeavingTargets;
    size_t named = 0;
    for (const auto& [reason, targets] : reasons) {
      if (!targets || targets->empty()) continue;
      if (named) line += "; ";
      named += targets->size();
      line.append(reason).append(" ").append(write_targets(*targets));
    }
    if (!named) return;
    if (named < all.size()) line.append("; ").append(sync_texts::kRestCarriedOut);
    line.append(" (").append(payload).append(")");
    log_line(line);
  }

  // Whether the message with this Message-ID and server size is in `folder` (which stays selected).
  bool holds_message(const std::string& folder, const std::string& message_id, std::uint64_t size) {
    select_folder(session, folder);
    if (size > UINT32_MAX) return false;
    return !uids_holding(session, UserCopy{message_id, static_cast<std::uint32_t>(size), nullptr}).empty();
  }

  // Of `uids` in the selected folder `source`, those whose copy is not in `dest` yet by Message-ID
  // and size (a message without a Message-ID is never taken for copied). `source` is selected again
  // afterwards.
  std::vector<std::uint32_t> not_yet_in(const std::string& source, const std::vector<std::uint32_t>& uids,
                                        const std::string& dest) {
    using Identity = std::pair<std::string, std::uint64_t>;
    std::map<std::uint32_t, Identity> ids;
    for_each_chunk(uids, [&](const std::string& set) {
      session.client.uid_fetch(set, "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", [&](imap::FetchData& f) {
        const std::string* header = f.header();
        if (!f.uid || !header || !f.size) return;
        if (std::optional<std::string> id = read_message_id(*header)) ids[*f.uid] = {std::move(*id), *f.size};
      });
    });
    std::set<Identity> copied;
    for (const auto& [uid, id] : ids)
      if (!copied.count(id) && holds_message(dest, id.first, id.second)) copied.insert(id);
    select_folder(session, source);
    std::vector<std::uint32_t> out;
    for (std::uint32_t uid : uids) {
      auto it = ids.find(uid);
      if (it == ids.end() || !copied.count(it->second)) out.push_back(uid);
    }
    return out;
  }

  // The first UID of the selected folder holding `t`'s message that no other target of the change
  // takes: two messages with one Message-ID are two messages.
  std::optional<std::uint32_t> free_uid_of(const Target& t, const Resolved& r) {
    for (std::uint32_t uid : resolve_target_uids(session, {Target{std::nullopt, t.message_id, t.size}}))
      if (!r.acts_on(uid)) return uid;
    return std::nullopt;
  }

  // Selects `folder` and resolves the targets there. A UID target goes only where the check finds
  // its message still under its UID; where another message holds the UID, it goes where its
  // Message-ID is now, and is left alone where the folder holds it nowhere.
  Resolved select_and_resolve(const std::string& folder, const std::vector<Target>& targets) {
    const SelectedFolder selected = select_folder(session, folder);
    Resolved r;
    std::vector<Target> by_id;
    const bool names_uids =
        std::any_of(targets.begin(), targets.end(), [](const Target& t) { return t.uid.has_value(); });
    if (!names_uids) {
      by_id = targets;
    } else if (!identity_changed(stored_identity(db, account_id, folder), selected)) {
      CheckedTargets checked = held.check(session, folder, targets);
      for (const Target& t : checked.kept) {
        if (t.uid && !r.acts_on(*t.uid)) r.act_on(*t.uid, t);
        if (!t.uid) by_id.push_back(t);
      }
      r.gone = std::move(checked.gone);
      for (const Target& t : checked.other) {
        const std::optional<std::uint32_t> now = has_message_id(t) ? free_uid_of(t, r) : std::nullopt;
        if (now) r.act_on(*now, t);
        // Found under its own UID: the check read another answer for it first, and the look-up
        // shows the message still there.
        if (now != t.uid) (now ? r.found : r.other).push_back(t);
      }
      if (!checked.other.empty()) touched.insert(folder);
    } else {
      // Queued under another UIDVALIDITY: the UIDs name other messages now. Every queued change of
      // the folder goes by Message-ID from here on, and the pass brings the folder back in step.
      held.forget(folder);
      for (const std::string& payload : forget_queued_uids(db, account_id, folder))
        report_dropped_change(sync_texts::kUidValidityChanged, payload);
      touched.insert(folder);
      bool lost = false;
      by_id = targets_without_uids(targets, lost);
    }
    for (const Target& t : by_id) {
      const std::optional<std::uint32_t> uid = has_message_id(t) ? free_uid_of(t, r) : std::nullopt;
      if (uid) r.act_on(*uid, t);
      if (!uid) r.gone.push_back(t);
    }
    return r;
  }

  // Runs `send` on the UIDs chunk by chunk; `send` answers the UIDs it carried the command out on.
  // A refusal because another client expunged some of a chunk's messages meanwhile is answered by
  // looking again which are still there and sending once more for those; refused again, they go to
  // `refused`. Answers the UIDs done.
  template <class Send>
  std::set<std::uint32_t> send_chunks(const std::vector<std::uint32_t>& uids, std::set<std::uint32_t>& refused,
                                      Send&& send) {
    std::set<std::uint32_t> done;
    for (size_t at = 0; at < uids.size(); at += kReplayChunk) {
      const std::vector<std::uint32_t> chunk(uids.begin() + at,
                                             uids.begin() + std::min(uids.size(), at + kReplayChunk));
      std::set<std::uint32_t> went;
      try {
        went = send(chunk);
      } catch (const std::exception& e) {
        if (!imap::is_expunge_issued(e)) throw;
        const std::vector<std::uint32_t> listed = session.client.uid_search("UID " + format_uid_set(chunk));
        std::vector<std::uint32_t> still;
        for (std::uint32_t uid : chunk)
          if (std::find(listed.begin(), listed.end(), uid) != listed.end()) still.push_back(uid);
        try {
          if (!still.empty()) went = send(still);
        } catch (const std::exception& again) {
          if (!imap::is_refusal(again)) throw;
          refused.insert(still.begin(), still.end());
        }
      }
      done.merge(went);
    }
    return done;
  }

  // Sends the stored message `msg_id` to `folder` with `flags`. False when the message is no longer
  // stored (deleted here meanwhile); any other failure to read it is worth another try and thrown.
  bool upload(const std::string& folder, std::int64_t msg_id, const std::vector<std::string>& flags,
              bool only_if_new = false) {
    std::optional<std::string> message = read_upload(ctx, account_id, msg_id);
    if (!message) return false;
    const std::optional<std::string> message_id = only_if_new ? read_message_id(*message) : std::nullopt;
    if (message_id && holds_message(folder, *message_id, message->size())) return true;
    // The size the server will give it, stored first: the folder's next sync takes the upload for
    // this row by it, even where a kill came between the two.
    store_upload_size(db, msg_id, message->size());
    session.client.append(folder, flags, *message);
    return true;
  }

  void operator()(const Op::Flags& f) {
    const std::string item = std::string(f.add ? "+" : "-") + "FLAGS.SILENT (" + f.flag + ")";
    Resolved r = select_and_resolve(f.folder, f.targets);
    std::set<std::uint32_t> refused;
    const std::set<std::uint32_t> done = send_chunks(r.uids, refused, [&](const std::vector<std::uint32_t>& chunk) {
      session.client.uid_store(format_uid_set(chunk), item);
      return std::set<std::uint32_t>(chunk.begin(), chunk.end());
    });
    r.gone_unless(done, refused);
    report_left(f.targets, r, false);
  }

  void operator()(const Op::Move& m) {
    Resolved r = select_and_resolve(m.folder, m.targets);
    // A copy that reached `dest` before an interruption is not made again; its source still goes.
    std::set<std::uint32_t> to_copy;
    if (!session.move) {
      const std::vector<std::uint32_t> copy = repeat ? not_yet_in(m.folder, r.uids, m.dest) : r.uids;
      to_copy.insert(copy.begin(), copy.end());
    }
    std::set<std::uint32_t> refused;
    const std::set<std::uint32_t> moved = send_chunks(r.uids, refused, [&](const std::vector<std::uint32_t>& chunk) {
      // A repeat finds the moved messages gone from the source: nothing is moved twice. A message
      // another client expunged meanwhile is missing from the server's COPYUID.
      if (session.move) return copied_of(chunk, session.client.uid_move(format_uid_set(chunk), m.dest));
      std::vector<std::uint32_t> copy, copied_before;
      for (std::uint32_t uid : chunk) (to_copy.count(uid) ? copy : copied_before).push_back(uid);
      std::set<std::uint32_t> went(copied_before.begin(), copied_before.end());
      if (!copy.empty()) went.merge(copied_of(copy, session.client.uid_copy(format_uid_set(copy), m.dest)));
      // Only what reached `dest` leaves the source.
      const std::vector<std::uint32_t> expunge(went.begin(), went.end());
      if (!expunge.empty()) expunge_uids(session, format_uid_set(expunge));
      return went;
    });
    // The local copies of targets not moved wait in `dest` without a UID; its sync uploads them.
    r.gone_unless(moved, refused);
    report_left(m.targets, r, true);
    touched.insert(m.dest);
  }

  void operator()(const Op::Delete& d) {
    Resolved r = select_and_resolve(d.folder, d.targets);
    std::set<std::uint32_t> refused;
    const std::set<std::uint32_t> done = send_chunks(r.uids, refused, [&](const std::vector<std::uint32_t>& chunk) {
      expunge_uids(session, format_uid_set(chunk));
      return std::set<std::uint32_t>(chunk.begin(), chunk.end());
    });
    r.gone_unless(done, refused);
    report_left(d.targets, r, false);
  }

  void operator()(const Op::Append& a) {
    // Deleted here meanwhile: nothing to upload. An upload that reached the server before an
    // interruption is not made again.
    if (!upload(a.folder, a.msg_id, a.flags, repeat)) return;
    if (a.drop_after) {
      Txn txn(db);
      delete_messages(txn, ctx.data_dir, {a.msg_id});
      txn.commit();
      emit_mail_changed(ctx, account_id);
    }
    touched.insert(a.folder);
  }
};

// Whether a failure is none of the change's own: no reader could be had, the connection failed,
// or the worker is stopping.
bool fails_from_outside(const std::exception& e, const StopSignal* stop) {
  if (stop && stop->is_set()) return true;
  if (dynamic_cast<const ReaderUnavailable*>(&e) || dynamic_cast<const net::NetError*>(&e)) return true;
  const auto* imap_error = dynamic_cast<const imap::ImapError*>(&e);
  return imap_error && imap_error->kind() == imap::ImapError::Kind::ConnectionLost;
}

}  // namespace

TouchedFolders replay_ops(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id,
                          const StopSignal* stop) {
  std::shared_ptr<std::mutex> lock = ctx.replay_lock(account_id);
  std::lock_guard guard(*lock);
  TouchedFolders touched;
  HeldCheck held(db, account_id);
  // The headers the changes of one folder read share readers.
  std::optional<ReadingRun> run;
  std::string run_folder;
  for (;;) {
    throw_if_stopped(stop);
    std::optional<OpRow> row = next_op_row(db, account_id);
    if (!row) return touched;
    std::optional<Op> op;
    try {
      op = read_op(row->payload);
    } catch (const JsonError&) {
      delete_op_row(db, row->id);
      continue;
    }
    if (!run || op->folder() != run_folder) {
      run.reset();
      run.emplace();
      run_folder = op->folder();
    }
    const CallsInRun in_run(*run);
    // Counted before the server hears of it: a change whose row outlives a kill after the server
    // carried it out is known to be a repeat next time.
    sql_execute(db, "UPDATE ops SET tries = tries + 1 WHERE id = ?1", {row->id});
    try {
      std::visit(Replayer{ctx, db, session, account_id, touched, row->tries > 0, row->payload, held}, op->change);
    } catch (const std::exception& e) {
      if (!imap::is_refusal(e) && fails_from_outside(e, stop)) {
        // Not the change's fault: no try counted, but it stays marked as started, since the server
        // may have carried it out before the failure.
        sql_execute(db, "UPDATE ops SET tries = ?2 WHERE id = ?1", {row->id, std::max<std::int64_t>(row->tries, 1)});
        throw;
      }
      if (imap::is_refusal(e) || row->tries > kMaxKeptTries) {
        report_dropped_change(error_text(e), row->payload);
        delete_op_row(db, row->id);
        // The local change stays as it was made; the pass brings the folder back in step.
        if (!std::holds_alternative<Op::Append>(op->change)) touched.insert(op->folder());
        continue;
      }
      throw;  // kept, its try already counted
    }
    delete_op_row(db, row->id);
  }
}

std::optional<std::string> searchable_message_id(std::string_view message_id) {
  std::string cleaned;
  cleaned.reserve(message_id.size());
  for (size_t i = 0; i < message_id.size(); ++i) {
    const auto c = static_cast<unsigned char>(message_id[i]);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < message_id.size()) {
      const auto next = static_cast<unsigned char>(message_id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    cleaned += static_cast<char>(c);
  }
  std::string_view core = cleaned;
  if (core.size() >= 2 && core.front() == '<' && core.back() == '>') core = core.substr(1, core.size() - 2);
  const size_t at = core.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == core.size()) return std::nullopt;
  if (core.find_first_of("<> \t") != std::string_view::npos) return std::nullopt;
  return std::string(core);
}

std::vector<std::uint32_t> uids_holding(ImapSession& session, const UserCopy& own) {
  if (!own.message_id || own.message_id->empty()) return {};
  std::optional<std::string> search = searchable_message_id(*own.message_id);
  if (!search) return {};
  const std::vector<std::uint32_t> hits = session.client.uid_search("HEADER Message-ID " + imap::quote(*search));
  // The server's HEADER search matches substrings, and another message may carry the same id: each
  // hit is confirmed by its own Message-ID header and size.
  std::set<std::uint32_t> confirmed;
  for_each_chunk(hits, [&](const std::string& set) {
    session.client.uid_fetch(set, "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", [&](imap::FetchData& f) {
      const std::string* header = f.header();
      if (!f.uid || !header) return;
      if (is_users_message(own, ServerCopy{read_message_id(*header), f.size})) confirmed.insert(*f.uid);
    });
  });
  std::vector<std::uint32_t> out;
  for (std::uint32_t uid : hits)
    if (confirmed.erase(uid)) out.push_back(uid);
  return out;
}

std::vector<std::uint32_t> resolve_target_uids(ImapSession& session, const std::vector<Target>& targets) {
  std::vector<std::uint32_t> out;
  for (const Target& t : targets) {
    if (t.uid) {
      out.push_back(*t.uid);
      continue;
    }
    for (std::uint32_t uid : uids_holding(session, UserCopy{t.message_id, t.size, nullptr})) out.push_back(uid);
  }
  return out;
}

void store_upload_size(Db& db, std::int64_t msg_id, std::uint64_t size) {
  sql_execute(db, "UPDATE messages SET server_size = ?1 WHERE id = ?2", {static_cast<std::int64_t>(size), msg_id});
}

void expunge_uids(ImapSession& session, std::string_view uid_set) {
  session.client.uid_store(uid_set, "+FLAGS.SILENT (\\Deleted)");
  if (session.uidplus) {
    session.client.uid_expunge(uid_set);
  } else {
    session.client.expunge();
  }
}

std::optional<std::string> read_upload(const SyncContext& ctx, std::int64_t account_id, std::int64_t msg_id) {
  Bytes body;
  try {
    body = read_message_body_strict(ctx.data_dir, account_id, msg_id);
  } catch (const AppError& e) {
    if (std::string_view(e.what()) == store_texts::kMessageMissing) return std::nullopt;
    throw;
  }
  return with_crlf_line_ends(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

std::string with_crlf_line_ends(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 32);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) out += '\r';
    out += raw[i];
  }
  return out;
}

}  // namespace qs
