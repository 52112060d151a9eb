#include "sync/replay.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "content/mime.hpp"
#include "net/imap/command.hpp"
#include "net/imap/error.hpp"
#include "store/delete.hpp"
#include "store/message_files.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"
#include "sync/held_check.hpp"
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

std::string_view without_brackets(std::string_view id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') return id.substr(1, id.size() - 2);
  return id;
}

bool has_message_id(const Target& t) { return t.message_id && !t.message_id->empty(); }

// What a change's targets came to in its folder.
struct Resolved {
  std::vector<std::uint32_t> uids;  // to act on, in target order
  std::vector<Target> other;        // another message holds the UID now: left alone
  std::vector<Target> missing;      // the folder no longer holds the message
};

// A stored message's flags as IMAP names them, for an upload.
std::vector<std::string> imap_flags(bool seen, bool flagged, bool answered, bool draft) {
  std::vector<std::string> out;
  if (seen) out.push_back("\\Seen");
  if (flagged) out.push_back("\\Flagged");
  if (answered) out.push_back("\\Answered");
  if (draft) out.push_back("\\Draft");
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

  // The one line for a change that left targets alone, written once the rest was carried out.
  void report_left(const std::vector<Target>& all, const Resolved& r, const std::vector<Target>& uploaded = {},
                   const std::string& dest = {}) {
    std::string line = sync_texts::kLeavingTargets;
    size_t left = r.other.size();
    if (!r.other.empty()) line.append(sync_texts::kUidHoldsAnother).append(" ").append(write_targets(r.other));
    std::vector<Target> gone_uploaded;
    for (const Target& t : uploaded)
      if (std::find(r.other.begin(), r.other.end(), t) == r.other.end()) gone_uploaded.push_back(t);
    if (!gone_uploaded.empty()) {
      if (left) line += "; ";
      line.append(sync_texts::kGoneFromFolder).append(" ").append(write_targets(gone_uploaded));
      left += gone_uploaded.size();
    }
    if (left < all.size()) line.append("; ").append(sync_texts::kRestCarriedOut);
    if (!uploaded.empty())
      line.append("; ").append(sync_texts::kCopiesUploaded).append(dest).append(" ").append(write_targets(uploaded));
    line.append(" (").append(payload).append(")");
    log_line(line);
  }

  // Whether a message with this Message-ID is in `folder` (which stays selected).
  bool holds_message(const std::string& folder, const std::string& message_id) {
    select_folder(session, folder);
    return !resolve_target_uids(session, {Target{std::nullopt, message_id}}).empty();
  }

  // Of `uids` in the selected folder `source`, those whose copy is not in `dest` yet by Message-ID
  // (a message without one is never taken for copied). `source` is selected again afterwards.
  std::vector<std::uint32_t> not_yet_in(const std::string& source, const std::vector<std::uint32_t>& uids,
                                        const std::string& dest) {
    std::map<std::uint32_t, std::string> ids;
    for_each_chunk(uids, [&](const std::string& set) {
      session.client.uid_fetch(set, "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", [&](imap::FetchData& f) {
        const std::string* header = f.header();
        if (!f.uid || !header) return;
        if (std::optional<std::string> id = read_message_id(*header)) ids[*f.uid] = std::move(*id);
      });
    });
    std::set<std::string> copied;
    for (const auto& [uid, id] : ids)
      if (!copied.count(id) && holds_message(dest, id)) copied.insert(id);
    select_folder(session, source);
    std::vector<std::uint32_t> out;
    for (std::uint32_t uid : uids) {
      auto it = ids.find(uid);
      if (it == ids.end() || !copied.count(it->second)) out.push_back(uid);
    }
    return out;
  }

  // Selects `folder` and resolves the targets there. A UID target goes only where the check finds
  // its message still under its UID; a UID holding another message now is left alone and the
  // folder synchronised again.
  Resolved select_and_resolve(const std::string& folder, const std::vector<Target>& targets) {
    const SelectedFolder selected = select_folder(session, folder);
    Resolved r;
    std::vector<Target> to_resolve;
    const bool names_uids =
        std::any_of(targets.begin(), targets.end(), [](const Target& t) { return t.uid.has_value(); });
    if (!names_uids) {
      to_resolve = targets;
    } else if (!identity_changed(stored_identity(db, account_id, folder), selected)) {
      CheckedTargets checked = held.check(session, folder, targets);
      to_resolve = std::move(checked.kept);
      r.other = std::move(checked.other);
      r.missing = std::move(checked.gone);
      if (!r.other.empty()) touched.insert(folder);
    } else {
      // Queued under another UIDVALIDITY: the UIDs name other messages now. Every queued change of
      // the folder goes by Message-ID from here on, and the pass brings the folder back in step.
      held.forget(folder);
      for (const std::string& payload : forget_queued_uids(db, account_id, folder))
        report_dropped_change(sync_texts::kUidValidityChanged, payload);
      touched.insert(folder);
      bool lost = false;
      to_resolve = targets_without_uids(targets, lost);
    }
    for (const Target& t : to_resolve) {
      std::vector<std::uint32_t> found = resolve_target_uids(session, {t});
      if (found.empty() && !t.uid) r.missing.push_back(t);
      r.uids.insert(r.uids.end(), found.begin(), found.end());
    }
    return r;
  }

  // The newest local copy in the account's folder `path` that waits for its UID there, by its
  // stored Message-ID: its id and its flags as IMAP names them.
  std::optional<std::pair<std::int64_t, std::vector<std::string>>> waiting_copy(const std::string& path,
                                                                                const std::string& message_id) {
    Stmt& st = db.cached(
        "SELECT m.id, m.seen, m.flagged, m.answered, m.draft FROM messages m JOIN folders f ON f.id = m.folder_id\n"
        "WHERE f.account_id = ?1 AND f.path = ?2 AND m.uid IS NULL AND m.message_id = ?3 ORDER BY m.id DESC LIMIT 1");
    ResetOnExit reset{st};
    st.bind(1, account_id).bind(2, path).bind(3, message_id);
    if (!st.step()) return std::nullopt;
    return std::make_pair(st.get_i64(0),
                          imap_flags(st.get_i64(1) != 0, st.get_i64(2) != 0, st.get_i64(3) != 0, st.get_i64(4) != 0));
  }

  // A move that did not reach some targets, since the source no longer holds them, left their local
  // copies in `dest` without a UID. The user still wants them there and their bytes are here, so
  // each is uploaded to `dest` with its flags, unless `dest` holds its Message-ID already (the
  // move was carried out before an interruption, or by another client): the next sync of `dest`
  // then gives the copy that message's UID. Answers the targets whose copy was uploaded.
  std::vector<Target> place_moved_copies(const std::string& dest, const std::vector<Target>& targets) {
    std::vector<Target> uploaded;
    std::set<std::string> seen;
    for (const Target& t : targets) {
      if (!has_message_id(t) || !seen.insert(*t.message_id).second) continue;
      const auto copy = waiting_copy(dest, *t.message_id);
      if (!copy || holds_message(dest, *t.message_id)) continue;
      if (upload(dest, copy->first, copy->second)) uploaded.push_back(t);
    }
    return uploaded;
  }

  // Sends the stored message `msg_id` to `folder` with `flags`. False when the message is no longer
  // stored (deleted here meanwhile); any other failure to read it is worth another try and thrown.
  bool upload(const std::string& folder, std::int64_t msg_id, const std::vector<std::string>& flags,
              bool only_if_new = false) {
    Bytes body;
    try {
      body = read_message_body_strict(ctx.data_dir, account_id, msg_id);
    } catch (const AppError& e) {
      if (std::string_view(e.what()) == store_texts::kMessageMissing) return false;
      throw;
    }
    const std::string message =
        with_crlf_line_ends(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    body.clear();
    const std::optional<std::string> message_id = only_if_new ? read_message_id(message) : std::nullopt;
    if (!message_id || !holds_message(folder, *message_id)) session.client.append(folder, flags, message);
    return true;
  }

  void operator()(const Op::Flags& f) {
    const std::string item = std::string(f.add ? "+" : "-") + "FLAGS.SILENT (" + f.flag + ")";
    const Resolved r = select_and_resolve(f.folder, f.targets);
    for_each_chunk(r.uids, [&](const std::string& set) { session.client.uid_store(set, item); });
    if (!r.other.empty()) report_left(f.targets, r);
  }

  void operator()(const Op::Move& m) {
    const Resolved r = select_and_resolve(m.folder, m.targets);
    const std::vector<std::uint32_t>& uids = r.uids;
    if (session.move) {
      // A repeat finds the moved messages gone from the source: nothing is moved twice.
      for_each_chunk(uids, [&](const std::string& set) { session.client.uid_move(set, m.dest); });
    } else {
      // A copy that reached `dest` before an interruption is not made again; its source still goes.
      const std::vector<std::uint32_t> to_copy = repeat ? not_yet_in(m.folder, uids, m.dest) : uids;
      const std::set<std::uint32_t> copy(to_copy.begin(), to_copy.end());
      for (size_t at = 0; at < uids.size(); at += kReplayChunk) {
        std::vector<std::uint32_t> chunk_copy;
        for (size_t i = at; i < std::min(uids.size(), at + kReplayChunk); ++i)
          if (copy.count(uids[i])) chunk_copy.push_back(uids[i]);
        if (!chunk_copy.empty()) session.client.uid_copy(format_uid_set(chunk_copy), m.dest);
        expunge_uids(session, format_uid_set(uids, at, at + kReplayChunk));
      }
    }
    std::vector<Target> not_moved = r.other;
    not_moved.insert(not_moved.end(), r.missing.begin(), r.missing.end());
    const std::vector<Target> uploaded = place_moved_copies(m.dest, not_moved);
    if (!r.other.empty() || !uploaded.empty()) report_left(m.targets, r, uploaded, m.dest);
    touched.insert(m.dest);
  }

  void operator()(const Op::Delete& d) {
    const Resolved r = select_and_resolve(d.folder, d.targets);
    for_each_chunk(r.uids, [&](const std::string& set) { expunge_uids(session, set); });
    if (!r.other.empty()) report_left(d.targets, r);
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

}  // namespace

TouchedFolders replay_ops(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id,
                          const StopSignal* stop) {
  std::shared_ptr<std::mutex> lock = ctx.replay_lock(account_id);
  std::lock_guard guard(*lock);
  TouchedFolders touched;
  HeldCheck held(db, account_id);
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
    // Counted before the server hears of it: a change whose row outlives a kill after the server
    // carried it out is known to be a repeat next time.
    sql_execute(db, "UPDATE ops SET tries = tries + 1 WHERE id = ?1", {row->id});
    try {
      std::visit(Replayer{ctx, db, session, account_id, touched, row->tries > 0, row->payload, held}, op->change);
    } catch (const std::exception& e) {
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

namespace {

// The hits of a Message-ID search whose own Message-ID header is exactly `id`. The server's HEADER
// search matches substrings, so a hit alone proves nothing.
std::vector<std::uint32_t> confirm_message_id(ImapSession& session, const std::vector<std::uint32_t>& hits,
                                              std::string_view id) {
  std::set<std::uint32_t> confirmed;
  for_each_chunk(hits, [&](const std::string& set) {
    session.client.uid_fetch(set, "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", [&](imap::FetchData& f) {
      const std::string* header = f.header();
      if (!f.uid || !header) return;
      std::optional<std::string> found = read_message_id(*header);
      if (found && *found == id) confirmed.insert(*f.uid);
    });
  });
  std::vector<std::uint32_t> out;
  for (std::uint32_t uid : hits) {
    if (confirmed.erase(uid)) out.push_back(uid);
  }
  return out;
}

}  // namespace

std::vector<std::uint32_t> resolve_target_uids(ImapSession& session, const std::vector<Target>& targets) {
  std::vector<std::uint32_t> out;
  for (const Target& t : targets) {
    if (t.uid) {
      out.push_back(*t.uid);
      continue;
    }
    if (!t.message_id || t.message_id->empty()) continue;
    std::optional<std::string> search = searchable_message_id(*t.message_id);
    if (!search) continue;
    std::vector<std::uint32_t> hits = session.client.uid_search("HEADER Message-ID " + imap::quote(*search));
    if (hits.empty()) continue;
    for (std::uint32_t uid : confirm_message_id(session, hits, without_brackets(*t.message_id))) out.push_back(uid);
  }
  return out;
}

void expunge_uids(ImapSession& session, std::string_view uid_set) {
  session.client.uid_store(uid_set, "+FLAGS.SILENT (\\Deleted)");
  if (session.uidplus) {
    session.client.uid_expunge(uid_set);
  } else {
    session.client.expunge();
  }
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
