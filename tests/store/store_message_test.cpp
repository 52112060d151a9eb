#include "store/store_message.hpp"

#include <gtest/gtest.h>

#include "store/message_files.hpp"
#include "store/message_store_fixture.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using test::count_files;

constexpr std::int64_t kArrival = 1700000000;

// What one stored message left in its two rows.
struct Stored {
  std::string subject, from_name, from_addr, to_text, cc_text, preview;
  std::int64_t date = kArrival;
  std::optional<std::string> message_id, in_reply_to, refs;
  bool has_attach = false;
  std::string fts_sender = " ", fts_recipients = " ", fts_attachments;
  bool operator==(const Stored&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Stored& s) {
  auto opt = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("NULL"); };
  return os << "{subject=\"" << s.subject << "\" from_name=\"" << s.from_name << "\" from_addr=\"" << s.from_addr
            << "\" to=\"" << s.to_text << "\" cc=\"" << s.cc_text << "\" preview=\"" << s.preview
            << "\" date=" << s.date << " message_id=" << opt(s.message_id) << " in_reply_to=" << opt(s.in_reply_to)
            << " refs=" << opt(s.refs) << " has_attach=" << s.has_attach << " sender=\"" << s.fts_sender
            << "\" recipients=\"" << s.fts_recipients << "\" attachments=\"" << s.fts_attachments << "\"}";
}

class StoreMessageTest : public test::MessageStoreTest {
 protected:
  void SetUp() override {
    MessageStoreTest::SetUp();
    folder_ = add_folder(1, "INBOX", "inbox");
  }

  std::int64_t store(const std::string& raw, std::int64_t arrival = kArrival) {
    Txn txn(db_);
    MessageInput in;
    in.raw = raw;
    in.account_id = 1;
    in.folder_id = folder_;
    in.arrival = arrival;
    const std::int64_t id = store_message(txn, dir(), in);
    txn.commit();
    return id;
  }

  // `n` prepared messages of this folder, each with `word` in its subject and body.
  std::vector<PreparedMessage> batch_of(const std::string& word, int n) {
    std::vector<PreparedMessage> batch;
    for (int i = 0; i < n; ++i) {
      MessageInput in;
      in.raw = "Subject: " + word + " " + std::to_string(i) + "\r\n\r\n" + word + " body " + std::string(3000, 'x');
      in.account_id = 1;
      in.folder_id = folder_;
      batch.push_back(prepare_message(std::move(in)));
    }
    return batch;
  }

  Stored stored(std::int64_t id) {
    Stmt st = db_.prepare(
        "SELECT m.subject, m.from_name, m.from_addr, m.to_text, m.cc_text, m.preview, m.date, m.message_id, "
        "m.in_reply_to, m.refs, m.has_attach, x.sender, x.recipients, x.attachments "
        "FROM messages m JOIN msg_fts x ON x.rowid = m.fts_id WHERE m.id = ?1");
    st.bind(1, id);
    EXPECT_TRUE(st.step());
    return {st.get_text(0),      st.get_text(1),  st.get_text(2),     st.get_text(3),     st.get_text(4),
            st.get_text(5),      st.get_i64(6),   st.get_opt_text(7), st.get_opt_text(8), st.get_opt_text(9),
            st.get_i64(10) != 0, st.get_text(11), st.get_text(12),    st.get_text(13)};
  }

  std::string fts_body(std::int64_t id) {
    Stmt st = db_.prepare("SELECT x.body FROM messages m JOIN msg_fts x ON x.rowid = m.fts_id WHERE m.id = ?1");
    st.bind(1, id);
    return st.step() ? st.get_text(0) : "<no row>";
  }

  std::int64_t folder_ = 0;
};

TEST_F(StoreMessageTest, HeaderFieldsAndPreview) {
  const std::string long_line(5000, 'x');
  std::string e100, e20;
  for (int i = 0; i < 100; ++i) e100 += "\u00e9";
  for (int i = 0; i < 20; ++i) e20 += "\u00e9";
  struct Case {
    const char* name;
    std::string raw;
    Stored want;
  };
  const Case cases[] = {
      {"no From header", "Subject: hi\r\n\r\nHello\r\n", {.subject = "hi", .preview = "Hello"}},
      {"From without a display name",
       "From: ann@example.com\r\n\r\nx\r\n",
       {.from_name = "ann@example.com",
        .from_addr = "ann@example.com",
        .preview = "x",
        .fts_sender = "ann@example.com ann@example.com"}},
      {"first of two From mailboxes, subject trimmed",
       "From: Ann <ann@x.org>, Bo <bo@y.org>\r\nSubject:   spaced  \r\n\r\n",
       {.subject = "spaced", .from_name = "Ann", .from_addr = "ann@x.org", .fts_sender = "Ann ann@x.org"}},
      {"the second of two Subject headers", "Subject: first\r\nSubject: second\r\n\r\n", {.subject = "second"}},
      {"date read from the header", "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\n", {.date = 1700000000}},
      {"date at the epoch gives the arrival", "Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n\r\n", {}},
      {"date before the epoch gives the arrival", "Date: Wed, 31 Dec 1969 23:00:00 +0000\r\n\r\n", {}},
      {"unreadable date gives the arrival", "Date: sometime soon\r\n\r\n", {}},
      {"identifiers",
       "Message-ID: <a@x> <b@x>\r\nIn-Reply-To: <p@x> <q@x>\r\nReferences: <r1@x> <r2@x>\r\n <r3@x>\r\n\r\n",
       {.message_id = "b@x", .in_reply_to = "p@x", .refs = "r1@x r2@x r3@x"}},
      {"address lists as display text",
       "To: \"Doe, Jane\" <jane@x>, Bob <bob@x>, carl@x\r\nCc: \"Say \\\"Hi\\\"\" <s@x>, \"same@x\" <same@x>\r\n\r\n",
       {.to_text = "\"Doe, Jane\" <jane@x>, Bob <bob@x>, carl@x",
        .cc_text = "\"Say 'Hi'\" <s@x>, same@x",
        .fts_recipients = "\"Doe, Jane\" <jane@x>, Bob <bob@x>, carl@x \"Say 'Hi'\" <s@x>, same@x"}},
      {"preview skips blank and quoted lines",
       "MIME-Version: 1.0\r\n\r\n\r\n  \r\n> quoted\r\n>also\r\n  First   real\tline \r\nsecond\r\n",
       {.preview = "First real line second"}},
      {"preview of only quoted lines is empty", "MIME-Version: 1.0\r\n\r\n> a\r\n\r\n> b\r\n", {}},
      {"preview of one long line",
       "MIME-Version: 1.0\r\n\r\n" + long_line.substr(0, 150) + "   \t  " + long_line + "\r\n",
       {.preview = long_line.substr(0, 150) + " " + long_line.substr(0, 49)}},
      // 200 + 1 + 2 bytes go on; 40 more pass 240 and end the preview before "never".
      {"preview stops after the line that passes 240 bytes",
       "MIME-Version: 1.0\r\n\r\n" + e100 + "\r\nbb\r\n" + e20 + "\r\nnever\r\n",
       {.preview = e100 + " bb " + e20}},
      {"attachments listed, the inline picture hidden",
       "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n"
       "Content-Type: multipart/related; boundary=R\r\n\r\n--R\r\nContent-Type: text/html\r\n\r\n"
       "<p>Look <img src=\"cid:pic1@x\"></p>\r\n--R\r\nContent-Type: image/png\r\nContent-ID: "
       "<pic1@x>\r\n\r\npng\r\n--R--\r\n"
       "--B\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
       "filename=\"report.pdf\"\r\n\r\n%PDF\r\n"
       "--B\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--B--\r\n",
       {.preview = "Look", .has_attach = true, .fts_attachments = "report.pdf attachment-3.pdf"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stored(store(c.raw)), c.want) << c.name;
  }
}

TEST_F(StoreMessageTest, InputFieldsAndTheMessageFile) {
  Txn txn(db_);
  MessageInput in;
  in.uid = 4000000000u;
  in.raw = "From: a@b\r\nSubject: file\r\n\r\nbody\r\n";
  in.account_id = 3;
  in.folder_id = folder_;
  in.arrival = 5;
  in.seen = true;
  in.answered = true;
  const std::int64_t id = store_message(txn, dir(), in);
  in.uid.reset();
  in.seen = in.answered = false;
  in.flagged = in.draft = true;
  const std::int64_t id2 = store_message(txn, dir(), in);
  txn.commit();

  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = " + std::to_string(id) +
                  " AND uid = 4000000000 AND account_id = 3 AND seen = 1 AND flagged = 0 AND answered = 1 AND "
                  "draft = 0 AND size = " +
                  std::to_string(in.raw.size()) + " AND att_indexed = 0 AND date = 5"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = " + std::to_string(id2) +
                  " AND uid IS NULL AND seen = 0 AND flagged = 1 AND answered = 0 AND draft = 1"),
            1);
  EXPECT_EQ(count("SELECT fts_id FROM messages WHERE id = " + std::to_string(id)), fts_id_for(5, id));

  const fs::path path = sealed_message_path(dir(), 3, id);
  ASSERT_TRUE(fs::exists(path));
  const std::string on_disk = read_file(path);
  EXPECT_EQ(on_disk.substr(0, 4), "QSX1");
  EXPECT_EQ(on_disk.size(), in.raw.size() + 32);
  EXPECT_EQ(count_files(dir() / "mail", ".tmp"), 0u);
  const Bytes back = read_message_body(dir(), 3, id);
  EXPECT_EQ(std::string(back.begin(), back.end()), in.raw);
}

TEST_F(StoreMessageTest, UnreadableBytesAreStoredAndSearchable) {
  std::string raw = "no header here, just \xff\xfe text";
  raw += std::string(300000, 'z');
  const std::int64_t id = store(raw, 1234);
  Stored want;
  want.subject = std::string(store_texts::kUnreadableSubject);
  want.date = 1234;
  EXPECT_EQ(stored(id), want);
  const std::string body = fts_body(id);
  EXPECT_EQ(body.substr(0, 29), "no header here, just \xef\xbf\xbd\xef\xbf\xbd t");
  EXPECT_EQ(body.size(), 200000u + 4u);  // two replacement characters of 3 bytes each
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'header'"), 1);
  const Bytes back = read_message_body(dir(), 1, id);
  EXPECT_EQ(back.size(), raw.size());

  const std::int64_t empty = store("", 77);
  EXPECT_EQ(stored(empty).subject, store_texts::kUnreadableSubject);
  EXPECT_EQ(fts_body(empty), "");
}

TEST_F(StoreMessageTest, SearchBodyCutOnACharacterBoundary) {
  // Byte 1,000,000 of the text falls inside a two-byte character.
  std::string text(999999, 'a');
  text += "\xc3\xa9 tail";
  const std::int64_t id = store("Content-Type: text/plain; charset=utf-8\r\n\r\n" + text);
  EXPECT_EQ(fts_body(id), std::string(999999, 'a'));
}

TEST_F(StoreMessageTest, RolledBackStoreLeavesNoFile) {
  std::int64_t id = 0;
  {
    Txn txn(db_);
    MessageInput in;
    in.raw = "Subject: gone\r\n\r\nx";
    in.account_id = 1;
    in.folder_id = folder_;
    id = store_message(txn, dir(), in);
    ASSERT_TRUE(fs::exists(sealed_message_path(dir(), 1, id)));
    txn.rollback();
  }
  EXPECT_FALSE(fs::exists(sealed_message_path(dir(), 1, id)));
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts"), 0);
  // The id comes back after the rollback; its new file is the new message's.
  const std::int64_t again = store("Subject: kept\r\n\r\ny");
  EXPECT_EQ(again, id);
  const Bytes back = read_message_body(dir(), 1, again);
  EXPECT_EQ(std::string(back.begin(), back.end()), "Subject: kept\r\n\r\ny");
}

// A message that fails inside a savepoint, as an import's does: rolling the savepoint back takes
// its file (and the temporary file of a write cut short) while the transaction keeps the others.
TEST_F(StoreMessageTest, RolledBackSavepointTakesItsFileAndKeepsTheRest) {
  MessageInput in;
  in.account_id = 1;
  in.folder_id = folder_;
  Txn txn(db_);
  in.raw = "Subject: kept\r\n\r\nx";
  const std::int64_t kept = store_message(txn, dir(), in);
  std::int64_t failed = 0;
  {
    Savepoint one(txn);
    in.raw = "Subject: failed\r\n\r\ny";
    failed = store_message(txn, dir(), in);
    write_file_plain(atomic_temp_path(sealed_message_path(dir(), 1, failed)), "cut short");
    one.rollback();
  }
  EXPECT_FALSE(fs::exists(sealed_message_path(dir(), 1, failed)));
  EXPECT_FALSE(fs::exists(atomic_temp_path(sealed_message_path(dir(), 1, failed))));
  EXPECT_TRUE(fs::exists(sealed_message_path(dir(), 1, kept)));
  txn.commit();
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts"), 1);
  const Bytes back = read_message_body(dir(), 1, kept);
  EXPECT_EQ(std::string(back.begin(), back.end()), "Subject: kept\r\n\r\nx");
}

TEST_F(StoreMessageTest, EqualDatesAndLowIdBitsAreBothStored) {
  const std::string raw = "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\nSubject: twin\r\n\r\nsame day\r\n";
  const std::int64_t first = store(raw);
  // The next id agrees with the first in its low 20 bits.
  sql_execute(db_, "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'messages'", {first + (1 << 20) - 1});
  const std::int64_t second = store(raw);
  ASSERT_EQ(second, first + (1 << 20));
  ASSERT_EQ(fts_id_for(1700000000, first), fts_id_for(1700000000, second));

  const std::int64_t fts_first = count("SELECT fts_id FROM messages WHERE id = " + std::to_string(first));
  const std::int64_t fts_second = count("SELECT fts_id FROM messages WHERE id = " + std::to_string(second));
  EXPECT_EQ(fts_first, fts_id_for(1700000000, first));
  EXPECT_EQ(fts_second, fts_first + 1);
  EXPECT_EQ(fts_second >> 20, 1700000000);  // still sorted by its date
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'twin'"), 2);
}

// A newest-first batch, as the sync engine stores it: the same rows, files and full-text rows as
// storing each message on its own, ids in batch order.
TEST_F(StoreMessageTest, PreparedBatchStoresLikeOneByOne) {
  const std::vector<std::string> raws = {
      "Date: Wed, 15 Nov 2023 10:00:00 +0000\r\nSubject: newest\r\nFrom: Ann <ann@example.com>\r\n\r\nthird body\r\n",
      "Date: Tue, 14 Nov 2023 10:00:00 +0000\r\nSubject: middle\r\n\r\nsecond body\r\n",
      "not a message at all",
      "Date: Mon, 13 Nov 2023 10:00:00 +0000\r\nSubject: oldest\r\n\r\nfirst body\r\n",
  };
  std::vector<PreparedMessage> batch;
  for (const std::string& raw : raws) {
    MessageInput in;
    in.uid = static_cast<std::uint32_t>(100 - batch.size());
    in.raw = raw;
    in.account_id = 1;
    in.folder_id = folder_;
    in.arrival = kArrival;
    batch.push_back(prepare_message(std::move(in)));
  }
  Txn txn(db_);
  const std::vector<std::int64_t> ids = store_prepared(txn, dir(), batch);
  txn.commit();

  ASSERT_EQ(ids.size(), raws.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(ids[i], ids[i - 1] + 1);
    }
    const Bytes back = read_message_body(dir(), 1, ids[i]);
    EXPECT_EQ(std::string(back.begin(), back.end()), raws[i]);
    const std::int64_t single = store(raws[i]);
    Stored alone = stored(single);
    EXPECT_EQ(stored(ids[i]), alone) << i;
    EXPECT_EQ(fts_body(ids[i]), fts_body(single)) << i;
  }
  EXPECT_EQ(count("SELECT uid FROM messages WHERE id = " + std::to_string(ids[1])), 99);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'second'"), 2);
}

TEST_F(StoreMessageTest, RolledBackBatchLeavesNoFile) {
  const std::vector<PreparedMessage> batch = batch_of("gone", 12);
  {
    Txn txn(db_);
    const std::vector<std::int64_t> ids = store_prepared(txn, dir(), batch);
    for (std::int64_t id : ids) ASSERT_TRUE(fs::exists(sealed_message_path(dir(), 1, id)));
  }
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 0u);
  EXPECT_EQ(count_files(dir() / "mail", ".tmp"), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts"), 0);
}

// A row refused halfway through a batch, while the files of the rows before it are being written:
// the batch fails, and once rolled back it leaves no file, finished or not, and no row.
TEST_F(StoreMessageTest, BatchRefusedHalfwayLeavesNoFile) {
  const std::vector<PreparedMessage> batch = batch_of("halfway", 20);
  sql_execute(db_,
              "CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject = 'halfway 13' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  {
    Txn txn(db_);
    EXPECT_THROW(store_prepared(txn, dir(), batch), AppError);
  }
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 0u);
  EXPECT_EQ(count_files(dir() / "mail", ".tmp"), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts"), 0);
}

// A batch writes its pages to the log before its commit; rolled back, none of them may count, for
// this connection or another one, and the next batch's index must still be whole.
TEST_F(StoreMessageTest, RolledBackBatchPagesDoNotCount) {
  {
    Txn txn(db_);
    store_prepared(txn, dir(), batch_of("dropped", 40));
  }
  {
    Txn txn(db_);
    store_prepared(txn, dir(), batch_of("kept", 30));
    txn.commit();
  }
  sql_execute(db_, "INSERT INTO msg_fts(msg_fts) VALUES('integrity-check')");
  Db other = open_database(dir() / "quillstork.db", kWorkerCacheKib);
  for (Db* db : {&db_, &other}) {
    auto count_in = [&](const std::string& sql) {
      Stmt st = db->prepare(sql);
      return st.step() ? st.get_i64(0) : -1;
    };
    EXPECT_EQ(count_in("SELECT count(*) FROM messages"), 30);
    EXPECT_EQ(count_in("SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'kept'"), 30);
    EXPECT_EQ(count_in("SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'dropped'"), 0);
    EXPECT_EQ(count_in("SELECT count(*) FROM messages WHERE subject LIKE 'dropped%'"), 0);
  }
}

// A batch writes its full-text segment without merging, and leaves the index's stored merge
// setting as it found it, committed or rolled back, so other writers merge as before.
TEST_F(StoreMessageTest, BatchLeavesTheIndexMergeSettingAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> before;  // none: FTS5's default (4)
    bool commit;
  };
  const Case cases[] = {{"default, committed", std::nullopt, true},
                        {"default, rolled back", std::nullopt, false},
                        {"set, committed", 8, true},
                        {"set, rolled back", 8, false}};
  Db other = open_database(dir() / "quillstork.db", kWorkerCacheKib);
  auto stored_setting = [&] {
    Stmt st = other.prepare("SELECT v FROM msg_fts_config WHERE k = 'automerge'");
    return st.step() ? st.get_i64(0) : std::int64_t{4};
  };
  std::int64_t committed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) sql_execute(db_, "INSERT INTO msg_fts(msg_fts, rank) VALUES('automerge', ?1)", {*c.before});
    {
      Txn txn(db_);
      store_prepared(txn, dir(), batch_of("merge", 5));
      if (c.commit) {
        txn.commit();
        committed += 5;
      }
    }
    EXPECT_EQ(stored_setting(), c.before.value_or(4));
    Stmt st = other.prepare("SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'merge'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_i64(0), committed);
  }
  sql_execute(db_, "INSERT INTO msg_fts(msg_fts) VALUES('integrity-check')");
}

TEST(FtsId, DateClampedIntoHighBits) {
  struct Case {
    std::int64_t date, id, want;
  };
  const Case cases[] = {
      {0, 7, 7},
      {-5, 7, 7},
      {1, (1 << 20) + 3, (1 << 20) | 3},
      {1700000000, 12, (std::int64_t{1700000000} << 20) | 12},
      {std::int64_t{1} << 50, 1, (((std::int64_t{1} << 42) - 1) << 20) | 1},
  };
  for (const Case& c : cases) EXPECT_EQ(fts_id_for(c.date, c.id), c.want) << c.date << " " << c.id;
}

}  // namespace
}  // namespace qs
