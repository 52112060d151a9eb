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
#include "sync/session_helpers.hpp"
#include "sync/texts.hpp"
#include "util/json_read.hpp"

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

struct Replayer {
  SyncContext& ctx;
  Db& db;
  ImapSession& session;
  std::int64_t account_id;
  TouchedFolders& touched;
  // An earlier attempt was started and may have reached the server before it was cut short.
  bool repeat;
  const std::string& payload;

  // The targets a deletion or move may touch in the selected `folder`: a UID target that carries
  // its Message-ID (or, without one, its size) only when one FETCH shows that the UID still holds
  // that message. A UID holding another message now is left alone and the change reported once; a
  // UID that is gone needs nothing. Targets that carry neither are kept as they are.
  std::vector<Target> still_held(const std::string& folder, const std::vector<Target>& targets) {
    std::vector<std::uint32_t> uids;
    for (const Target& t : targets)
      if (t.uid && (has_message_id(t) || t.size)) uids.push_back(*t.uid);
    if (uids.empty()) return targets;
    struct Held {
      std::optional<std::string> message_id;
      std::optional<std::uint64_t> size;
    };
    std::map<std::uint32_t, Held> held;
    for_each_chunk(uids, [&](const std::string& set) {
      session.client.uid_fetch(set, "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", [&](imap::FetchData& f) {
        if (!f.uid) return;
        const std::string* header = f.header();
        held[*f.uid] = Held{header ? read_message_id(*header) : std::nullopt, f.size};
      });
    });
    std::vector<Target> out;
    bool replaced = false;
    for (const Target& t : targets) {
      if (!t.uid || !(has_message_id(t) || t.size)) {
        out.push_back(t);
        continue;
      }
      auto it = held.find(*t.uid);
      if (it == held.end()) continue;
      const bool same = has_message_id(t) ? it->second.message_id == without_brackets(*t.message_id)
                                          : it->second.size == std::optional<std::uint64_t>(*t.size);
      if (same) {
        out.push_back(t);
      } else {
        replaced = true;
      }
    }
    if (replaced) {
      report_dropped_change(sync_texts::kUidHoldsAnother, payload);
      touched.insert(folder);
    }
    return out;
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

  // With `check`, UID targets go only where still_held() finds their message.
  std::vector<std::uint32_t> select_and_resolve(const std::string& folder, const std::vector<Target>& targets,
                                                bool check = false) {
    const SelectedFolder selected = select_folder(session, folder);
    const bool names_uids =
        std::any_of(targets.begin(), targets.end(), [](const Target& t) { return t.uid.has_value(); });
    if (!names_uids) return resolve_target_uids(session, targets);
    if (!identity_changed(stored_identity(db, account_id, folder), selected))
      return resolve_target_uids(session, check ? still_held(folder, targets) : targets);
    // Queued under another UIDVALIDITY: the UIDs name other messages now. Every queued change of
    // the folder goes by Message-ID from here on, and the pass brings the folder back in step.
    for (const std::string& payload : forget_queued_uids(db, account_id, folder))
      report_dropped_change(sync_texts::kUidValidityChanged, payload);
    touched.insert(folder);
    bool lost = false;
    return resolve_target_uids(session, targets_without_uids(targets, lost));
  }

  void operator()(const Op::Flags& f) {
    const std::string item = std::string(f.add ? "+" : "-") + "FLAGS.SILENT (" + f.flag + ")";
    for_each_chunk(select_and_resolve(f.folder, f.targets),
                   [&](const std::string& set) { session.client.uid_store(set, item); });
  }

  void operator()(const Op::Move& m) {
    const std::vector<std::uint32_t> uids = select_and_resolve(m.folder, m.targets, true);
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
    touched.insert(m.dest);
  }

  void operator()(const Op::Delete& d) {
    for_each_chunk(select_and_resolve(d.folder, d.targets, true),
                   [&](const std::string& set) { expunge_uids(session, set); });
  }

  void operator()(const Op::Append& a) {
    Bytes body;
    try {
      body = read_message_body_strict(ctx.data_dir, account_id, a.msg_id);
    } catch (const AppError& e) {
      // Deleted here meanwhile (no file at all): nothing to upload. Any other failure (no key, a
      // file that cannot be read) is worth another try.
      if (std::string_view(e.what()) == store_texts::kMessageMissing) return;
      throw;
    }
    const std::string message =
        with_crlf_line_ends(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    body.clear();
    // An upload that reached the server before an interruption is not made again.
    const std::optional<std::string> message_id = repeat ? read_message_id(message) : std::nullopt;
    if (!message_id || !holds_message(a.folder, *message_id)) session.client.append(a.folder, a.flags, message);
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
      std::visit(Replayer{ctx, db, session, account_id, touched, row->tries > 0, row->payload}, op->change);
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
