#include "store/indexer.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <vector>

#include "content/attachment_text.hpp"
#include "content/reader/pool.hpp"
#include "store/db.hpp"
#include "store/message_files.hpp"
#include "store/settings.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/log.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

struct Pending {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::optional<std::int64_t> fts_id;
};

// The next batch, newest first. A step error ends it with what was read; a prepare error makes it
// empty. Either is written to the log.
std::vector<Pending> next_batch(Db& db) {
  static const std::string sql =
      "SELECT id, account_id, folder_id, fts_id FROM messages WHERE has_attach = 1 AND att_indexed = 0 "
      "ORDER BY id DESC LIMIT " +
      std::to_string(kIndexBatch);
  std::vector<Pending> batch;
  try {
    Stmt& st = db.cached(sql);
    try {
      while (st.step()) {
        if (st.is_null(0) || st.is_null(1)) continue;
        batch.push_back(Pending{st.get_i64(0), st.get_i64(1), st.get_opt_i64(2).value_or(0), st.get_opt_i64(3)});
      }
    } catch (const std::exception& e) {
      log_line(std::string(store_texts::kIndexerNoBatch) + e.what());
    }
    st.reset();
  } catch (const std::exception& e) {
    log_line(std::string(store_texts::kIndexerNoBatch) + e.what());
  }
  return batch;
}

void index_message(Db& db, const fs::path& data_dir, const Pending& row, ReadingRun& run) {
  // A message without a full-text row has nowhere to put text; it is only marked, so that it does
  // not come back in every batch and hold up the messages behind it. So is one that cannot be read,
  // but not one whose reader could not be had for a cause that is not the message's.
  if (row.fts_id) {
    try {
      Bytes raw = read_message_body(data_dir, row.account_id, row.id);
      const ReadingMessage reading("message " + std::to_string(row.id), raw.size(), &run);
      std::optional<ParsedMessage> parsed =
          parse_message(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
      // Without its parts the row keeps the attachment names it was stored with.
      if (!parsed || parsed->read_failure == ReadFailure::Message) throw AppError("the message cannot be parsed");
      std::string text = message_attachment_text(*parsed);
      sql_execute(db, "UPDATE msg_fts SET attachments = ?1 WHERE rowid = ?2", {std::string_view(text), *row.fts_id});
    } catch (const ReaderUnavailable&) {
      throw;
    } catch (const std::exception& e) {
      log_line(store_texts::indexer_skipped(row.id, e.what()));
    }
  }
  try {
    sql_execute(db, "UPDATE messages SET att_indexed = 1 WHERE id = ?1", {row.id});
  } catch (const std::exception& e) {
    log_line(store_texts::indexer_not_marked(row.id, e.what()));
  }
}

}  // namespace

bool merge_full_text_step(Db& db) {
  const sqlite3_int64 before = sqlite3_total_changes64(db.raw());
  try {
    sql_execute(db, "INSERT INTO msg_fts(msg_fts, rank) VALUES('merge', ?1)", {kMergePages});
  } catch (const std::exception& e) {
    log_line(store_texts::index_not_merged(e.what()));
    return false;
  }
  // FTS5's sign of work done: a step that merged nothing changes fewer than two rows.
  return sqlite3_total_changes64(db.raw()) - before >= 2;
}

std::size_t index_next_batch(Db& db, const fs::path& data_dir) {
  if (read_setting(db, "index_attachments") != "1") return 0;
  std::vector<Pending> batch = next_batch(db);
  // Readers are shared along the messages of one folder.
  std::optional<ReadingRun> run;
  for (size_t i = 0; i < batch.size(); ++i) {
    const Pending& row = batch[i];
    if (i == 0 || row.account_id != batch[i - 1].account_id || row.folder_id != batch[i - 1].folder_id) {
      run.reset();
      run.emplace();
    }
    index_message(db, data_dir, row, *run);
  }
  return batch.size();
}

void attachment_indexer(Receiver<Wake> wake, const fs::path& db_path, const fs::path& data_dir) {
  Db db;
  try {
    db = open_database(db_path, kWorkerCacheKib);
  } catch (const std::exception& e) {
    log_line(std::string(store_texts::kIndexerNoDatabase) + e.what());
    return;
  }
  // Once no reader could be had, indexing waits for a wake-up or the idle wait; merging goes on.
  std::optional<std::chrono::steady_clock::time_point> reader_wait_until;
  for (;;) {
    if (!reader_wait_until || std::chrono::steady_clock::now() >= *reader_wait_until) {
      reader_wait_until.reset();
      try {
        if (index_next_batch(db, data_dir) > 0) continue;
      } catch (const ReaderUnavailable& e) {
        log_line(store_texts::indexer_waits_for_reader(e.what()));
        reader_wait_until = std::chrono::steady_clock::now() + kIndexerIdleWait;
      }
    }
    const bool merging = merge_full_text_step(db);
    // The pause between merge steps gives other writers their turn at the database.
    Receiver<Wake>::Status status;
    (void)wake.recv_for(merging ? kMergePause : kIndexerIdleWait, &status);
    if (status == Receiver<Wake>::Status::Closed) return;
    if (status == Receiver<Wake>::Status::Value) reader_wait_until.reset();
  }
}

std::thread start_attachment_indexer(Receiver<Wake> wake, fs::path db_path, fs::path data_dir) {
  return std::thread([wake = std::move(wake), db_path = std::move(db_path), data_dir = std::move(data_dir)]() mutable {
    pthread_setname_np(pthread_self(), "qs-indexer");
    attachment_indexer(std::move(wake), db_path, data_dir);
  });
}

}  // namespace qs
