#include "store/store_message.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <system_error>

#include "content/address_list.hpp"
#include "content/message_summary.hpp"
#include "content/reader/pool.hpp"
#include "content/render.hpp"
#include "store/heal_marks.hpp"
#include "store/message_files.hpp"
#include "store/texts.hpp"
#include "store/write_mark.hpp"
#include "util/files.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

struct VisibleAttachments {
  size_t count = 0;
  std::string names;  // joined with one space
};

// The attachments that the HTML does not show by "cid:", by the names the user sees.
VisibleAttachments visible_attachments(const ParsedMessage& msg) {
  VisibleAttachments v;
  for (const auto& [index, part] : list_visible_attachments(msg, find_html_part(msg))) {
    if (v.count++ > 0) v.names += ' ';
    v.names += attachment_file_name(*part, index);
  }
  return v;
}

MessageFields read_fields(const ParsedMessage& msg, std::int64_t arrival) {
  MessageFields f;
  if (!msg.from.empty()) {
    f.from_addr = msg.from.front().addr;
    f.from_name = msg.from.front().name.empty() ? f.from_addr : msg.from.front().name;
  }
  VisibleAttachments visible = visible_attachments(msg);
  f.has_attach = visible.count > 0;
  f.attachments = std::move(visible.names);
  bool html_failed = false;
  std::string text = join_text_parts(msg, kSearchBodyBytes, &html_failed);
  f.body = std::string(cut_on_char_boundary(text, kSearchBodyBytes));
  f.read_failure = msg.read_failure != ReadFailure::None ? msg.read_failure
                   : html_failed                         ? ReadFailure::Html
                                                         : ReadFailure::None;
  f.date = msg.date && *msg.date > 0 ? *msg.date : arrival;
  if (!msg.references.empty()) {
    std::string refs;
    for (const std::string& r : msg.references) {
      if (!refs.empty()) refs += ' ';
      refs += r;
    }
    f.refs = std::move(refs);
  }
  if (msg.message_id && !msg.message_id->empty()) f.message_id = msg.message_id;
  f.in_reply_to = first_in_reply_to(msg);
  f.subject = std::string(trim_unicode(msg.subject.value_or("")));
  f.to_text = format_address_list(msg.to);
  f.cc_text = format_address_list(msg.cc);
  f.preview = make_preview(f.body);
  return f;
}

// Names the message in the log line of a reader that failed on it.
std::string message_origin(const MessageInput& in) {
  std::string what = "account " + std::to_string(in.account_id) + ", folder " + std::to_string(in.folder_id);
  if (in.uid) what += ", UID " + std::to_string(*in.uid);
  return what;
}

MessageFields unreadable_fields(std::string_view raw, std::int64_t arrival) {
  MessageFields f;
  f.subject = std::string(store_texts::kUnreadableSubject);
  f.date = arrival;
  // Every character comes from at least one byte and no valid one from more than four, so this
  // prefix holds the first kUnreadableBodyChars characters whole.
  f.body = truncate_chars(to_valid_utf8(raw.substr(0, kUnreadableBodyChars * 4 + 4)), kUnreadableBodyChars);
  return f;
}

bool fts_id_taken(Db& db, std::int64_t fts_id) {
  Stmt& st = db.cached(
      "SELECT EXISTS(SELECT 1 FROM messages WHERE fts_id = ?1) OR EXISTS(SELECT 1 FROM msg_fts WHERE rowid = ?1)");
  st.bind(1, fts_id);
  const bool taken = st.step() && st.get_i64(0) != 0;
  st.reset();
  return taken;
}

constexpr std::int64_t kLowBits = 20;
constexpr std::int64_t kLowMask = (std::int64_t{1} << kLowBits) - 1;
constexpr std::int64_t kMaxFtsDate = (std::int64_t{1} << 42) - 1;

// Two messages with the same date whose ids agree in their low 20 bits would share a full-text row
// id. The later one takes the next free low value for its date instead, so it is still stored and
// still sorts with its date.
std::int64_t free_fts_id(Db& db, std::int64_t date, std::int64_t id) {
  std::int64_t d = std::clamp<std::int64_t>(date, 0, kMaxFtsDate);
  for (;;) {
    for (std::int64_t k = 0; k <= kLowMask; ++k) {
      const std::int64_t candidate = (d << kLowBits) | ((id + k) & kLowMask);
      if (!fts_id_taken(db, candidate)) return candidate;
    }
    // Every value of this date is taken (more than a million messages with one date).
    d = d < kMaxFtsDate ? d + 1 : 0;
  }
}

MessageFields read_message_fields(const MessageInput& in, ReadingRun* run) {
  const ReadingMessage reading(message_origin(in), in.raw.size(), run);
  const std::string_view raw = in.raw;
  const std::int64_t arrival = in.arrival;
  const std::optional<ParsedMessage> parsed = parse_message(raw);
  MessageFields f = parsed ? read_fields(*parsed, arrival) : unreadable_fields(raw, arrival);
  f.heal_later = reading.failure_followed_it();
  return f;
}

// The `messages` row with its full-text link; answers (id, fts_id). The sealed file (or its
// temporary sibling) is removed again when the transaction rolls back, because a rolled-back id is
// handed out again. A process killed before either leaves it to remove_uncommitted_files.
std::pair<std::int64_t, std::int64_t> insert_message_row(Txn& txn, const std::filesystem::path& data_dir,
                                                         const MessageInput& in, const MessageFields& f) {
  Db& db = txn.db();
  Stmt& insert = db.cached(
      "INSERT INTO messages(account_id, folder_id, uid, message_id, in_reply_to, refs, subject, from_name, "
      "from_addr, to_text, cc_text, date, size, seen, flagged, answered, draft, has_attach, preview, server_size, "
      "read_failure) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)");
  insert.bind(1, in.account_id).bind(2, in.folder_id);
  if (in.uid) {
    insert.bind(3, static_cast<std::int64_t>(*in.uid));
  } else {
    insert.bind_null(3);
  }
  insert.bind(4, f.message_id).bind(5, f.in_reply_to).bind(6, f.refs);
  insert.bind(7, f.subject).bind(8, f.from_name).bind(9, f.from_addr).bind(10, f.to_text).bind(11, f.cc_text);
  insert.bind(12, f.date).bind(13, static_cast<std::int64_t>(in.raw.size()));
  insert.bind(14, in.seen).bind(15, in.flagged).bind(16, in.answered).bind(17, in.draft);
  insert.bind(18, f.has_attach).bind(19, f.preview);
  if (in.server_size) {
    insert.bind(20, static_cast<std::int64_t>(*in.server_size));
  } else {
    insert.bind_null(20);
  }
  insert.bind(21, static_cast<std::int64_t>(f.read_failure));
  execute_bound(db, insert);
  const std::int64_t id = db.last_insert_rowid();
  if (f.heal_later) list_for_healing(db, id);

  const std::int64_t fts_id = free_fts_id(db, f.date, id);
  Stmt& link = db.cached("UPDATE messages SET fts_id = ?1 WHERE id = ?2");
  link.bind(1, fts_id).bind(2, id);
  execute_bound(db, link);

  txn.on_rollback([data_dir, account = in.account_id, id] {
    const std::filesystem::path file = sealed_message_path(data_dir, account, id);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::filesystem::remove(atomic_temp_path(file), ec);  // a write cut short
  });
  return {id, fts_id};
}

void insert_fts_row(Db& db, std::int64_t fts_id, const MessageFields& f) {
  Stmt& fts = db.cached(
      "INSERT INTO msg_fts(rowid, subject, sender, recipients, body, attachments) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  fts.bind(1, fts_id).bind(2, f.subject).bind(3, f.from_name + " " + f.from_addr);
  fts.bind(4, f.to_text + " " + f.cc_text).bind(5, f.body).bind(6, f.attachments);
  execute_bound(db, fts);
}

// The index's merging of its segments, which FTS5 otherwise does a little of at every write of a
// segment (the "automerge" setting). A batch writes its segment without it: the merging is left to
// the indexer's idle steps (store/indexer.hpp), instead of lengthening every batch of a long
// download. The setting is stored in the index, so it is set back inside the same transaction: a
// commit, a rollback or a process killed before the commit leaves it as it was.
class MergeHold {
 public:
  explicit MergeHold(Db& db) : db_(db), automerge_(automerge(db)) { set(0); }
  MergeHold(const MergeHold&) = delete;
  MergeHold& operator=(const MergeHold&) = delete;
  // After a failure the transaction rolls back; the connection's own copy of the setting is set
  // back all the same.
  ~MergeHold() {
    if (held_) try_release();
  }
  void release() {
    set(automerge_);
    held_ = false;
  }

 private:
  static std::int64_t automerge(Db& db) {
    Stmt& st = db.cached("SELECT v FROM msg_fts_config WHERE k = 'automerge'");
    ResetOnExit reset{st};
    return st.step() ? st.get_i64(0) : kDefaultAutomerge;
  }
  void set(std::int64_t value) {
    sql_execute(db_, "INSERT INTO msg_fts(msg_fts, rank) VALUES('automerge', ?1)", {value});
  }
  void try_release() noexcept {
    try {
      release();
    } catch (...) {
      // The rollback brings the stored setting back, and FTS5 reads it again.
    }
  }

  static constexpr std::int64_t kDefaultAutomerge = 4;  // FTS5's own default
  Db& db_;
  std::int64_t automerge_;
  bool held_ = true;
};

}  // namespace

std::int64_t fts_id_for(std::int64_t date, std::int64_t id) {
  return (std::clamp<std::int64_t>(date, 0, kMaxFtsDate) << kLowBits) | (id & kLowMask);
}

PreparedMessage prepare_message(MessageInput input, ReadingRun* run) {
  MessageFields f = read_message_fields(input, run);
  return PreparedMessage{std::move(input), std::move(f)};
}

std::int64_t store_message(Txn& txn, const std::filesystem::path& data_dir, const MessageInput& in, ReadingRun* run) {
  const MessageFields f = read_message_fields(in, run);
  const auto [id, fts_id] = insert_message_row(txn, data_dir, in, f);
  reserve_message_file_ids(data_dir, id);
  // One flush of the file system before the commit instead of two fsyncs per message.
  write_raw_message(data_dir, in.account_id, id, in.raw, false);
  txn.sync_files_before_commit(data_dir);
  insert_fts_row(txn.db(), fts_id, f);
  return id;
}

void rewrite_message_fields(Txn& txn, std::int64_t id, const MessageFields& f) {
  Db& db = txn.db();
  std::optional<std::int64_t> old_fts_id;
  {
    Stmt& st = db.cached("SELECT fts_id FROM messages WHERE id = ?1");
    ResetOnExit reset{st};
    st.bind(1, id);
    if (!st.step()) return;
    old_fts_id = st.get_opt_i64(0);
  }
  if (old_fts_id) sql_execute(db, "DELETE FROM msg_fts WHERE rowid = ?1", {*old_fts_id});
  Stmt& update = db.cached(
      "UPDATE messages SET message_id = ?2, in_reply_to = ?3, refs = ?4, subject = ?5, from_name = ?6, "
      "from_addr = ?7, to_text = ?8, cc_text = ?9, date = ?10, has_attach = ?11, preview = ?12, "
      "read_failure = ?13, att_indexed = 0, fts_id = NULL WHERE id = ?1");
  update.bind(1, id).bind(2, f.message_id).bind(3, f.in_reply_to).bind(4, f.refs);
  update.bind(5, f.subject).bind(6, f.from_name).bind(7, f.from_addr).bind(8, f.to_text).bind(9, f.cc_text);
  update.bind(10, f.date).bind(11, f.has_attach).bind(12, f.preview);
  update.bind(13, static_cast<std::int64_t>(f.read_failure));
  execute_bound(db, update);
  // The date may have changed, and full-text row ids sort by it.
  const std::int64_t fts_id = free_fts_id(db, f.date, id);
  sql_execute(db, "UPDATE messages SET fts_id = ?1 WHERE id = ?2", {fts_id, id});
  insert_fts_row(db, fts_id, f);
}

std::vector<std::int64_t> store_prepared(Txn& txn, const std::filesystem::path& data_dir,
                                         const std::vector<PreparedMessage>& batch) {
  if (batch.empty()) return {};
  std::vector<std::pair<std::int64_t, std::int64_t>> ids(batch.size());

  // Each file is sealed and written as soon as its row has given it an id, and the files are
  // flushed to disk while this thread goes on to the full-text rows; both are done before the caller
  // can commit. The flush is what paces a batch, so it starts as early as the ids allow.
  std::mutex lock;
  std::condition_variable row_made;
  size_t rows = 0;
  bool rows_failed = false;
  auto files = std::async(std::launch::async, [&] {
    pthread_setname_np(pthread_self(), "qs-files");  // else it carries its creator's name
    parallel_for(batch.size(), [&](size_t i) {
      {
        std::unique_lock guard(lock);
        row_made.wait(guard, [&] { return rows > i || rows_failed; });
        if (rows_failed) return;
      }
      write_raw_message(data_dir, batch[i].input.account_id, ids[i].first, batch[i].input.raw, false);
    });
    // One flush of the file system, not an fdatasync of each file and an fsync of each folder that
    // got a new name: on ext4 each of those is a journal commit or a flush of the disk's cache, and
    // for batches of 30 files they took two to four times as long. Nor were they faster while another
    // program wrote to the disk: an ordered journal commit writes that program's data out too.
    sync_filesystem(data_dir);
  });
  try {
    for (size_t i = 0; i < batch.size(); ++i) {
      ids[i] = insert_message_row(txn, data_dir, batch[i].input, batch[i].fields);
      // Ids rise within a batch: the mark is ahead of this file before it is written.
      reserve_message_file_ids(data_dir, ids[i].first);
      {
        std::lock_guard guard(lock);
        rows = i + 1;
      }
      row_made.notify_all();
    }

    // Ascending full-text row ids: the index buffers rows in memory only while their ids rise, and
    // would otherwise write (and later merge) a segment for every message of a newest-first batch.
    std::vector<size_t> order(batch.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a].second < ids[b].second; });
    MergeHold hold(txn.db());
    for (size_t i : order) insert_fts_row(txn.db(), ids[i].second, batch[i].fields);
    // The index writes its buffered rows, and the connection its changed pages to the log, while
    // the files are still being flushed, instead of inside the commit. The commit, after the files
    // are on disk, is what makes those pages count.
    sql_execute(txn.db(), "INSERT INTO msg_fts(msg_fts) VALUES('flush')");
    hold.release();
    txn.db().write_changed_pages();
  } catch (...) {
    {
      std::lock_guard guard(lock);
      rows_failed = true;
    }
    row_made.notify_all();
    files.wait();  // the rollback removes what it wrote
    throw;
  }
  files.get();

  std::vector<std::int64_t> out;
  out.reserve(ids.size());
  for (const auto& [id, fts_id] : ids) out.push_back(id);
  return out;
}

}  // namespace qs
