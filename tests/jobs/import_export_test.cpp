#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "content/no_reader.hpp"
#include "jobs/export.hpp"
#include "jobs/import.hpp"
#include "jobs/out_file.hpp"
#include "jobs/texts.hpp"
#include "jobs_fixture.hpp"
#include "store/message_files.hpp"
#include "util/files.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

class ImportExportTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    account_ = add_account("Work", "me@example.org");
    folder_ = add_local_folder(account_, "Imported");
  }

  nlohmann::json import_files(const std::vector<fs::path>& files, std::optional<std::int64_t> folder = {}) {
    JobProgress progress({});
    return run_import(ImportJob{db_path(), dir(), files, folder.value_or(folder_.id)}, progress);
  }

  fs::path write_input(const std::string& name, const std::string& content) {
    fs::create_directories(dir() / "in");
    write_file_plain(dir() / "in" / name, content);
    return dir() / "in" / name;
  }

  struct Stored {
    std::string raw;
    bool seen, flagged;
  };
  std::vector<Stored> stored_in(std::int64_t folder) {
    Stmt st = db_.prepare("SELECT id, account_id, seen, flagged FROM messages WHERE folder_id = ?1 ORDER BY id");
    st.bind(1, folder);
    std::vector<Stored> out;
    while (st.step()) {
      Bytes b = read_message_body(dir(), st.get_i64(1), st.get_i64(0));
      out.push_back({std::string(b.begin(), b.end()), st.get_i64(2) != 0, st.get_i64(3) != 0});
    }
    return out;
  }

  std::int64_t account_ = 0;
  Folder folder_;
};

TEST_F(ImportExportTest, RealWorldMailboxImportsWithTheCountsAndFlagsItCarries) {
  // Mixed line ends, a "From " line in a body, 8-bit headers, a deleted message, a duplicate,
  // messages without a Message-ID twice, and no final line feed.
  const std::string mbox =
      "Some text a mail program left before the first message\r\n"
      "\r\n"
      "From ann@example.org Tue Mar  4 10:00:00 2025\r\n"
      "From: Ann <ann@example.org>\r\nSubject: caf\xe9 au lait\r\nMessage-ID: <one@example.org>\r\n"
      "X-Mozilla-Status: 0005\r\n\r\nHello\r\nFrom the office\r\n>From quoted\r\n\r\n"
      "From bob@example.org Tue Mar  4 11:00:00 2025\n"
      "From: Bob <bob@example.org>\nSubject: Gr\xc3\xbc\xc3\x9f\x65\nMessage-ID: <two@example.org>\nStatus: "
      "O\n\nunread\n\n"
      "From x Tue Mar  4 12:00:00 2025\n"
      "From: Carl <c@example.org>\nMessage-ID: <three@example.org>\nX-Mozilla-Status: 0009\n\ndeleted\n\n"
      "From x Tue Mar  4 13:00:00 2025\n"
      "From: Ann <ann@example.org>\nMessage-ID: <one@example.org>\n\nsame id again\n\n"
      "From x Tue Mar  4 14:00:00 2025\nFrom: Dora <d@example.org>\nSubject: no id\n\nfirst\n\n"
      "From x Tue Mar  4 15:00:00 2025\nFrom: Dora <d@example.org>\nSubject: no id\n\nfirst\n\n"
      "From x Tue Mar  4 16:00:00 2025\nFrom: Eve <e@example.org>\nSubject: last\n\nno final line feed";
  const fs::path in = write_input("real.mbox", mbox);
  const fs::path empty = write_input("empty.mbox", "");
  const fs::path notes = write_input("notes.txt", "just some notes\nnot mail\n");
  const fs::path deleted = write_input("deleted.mbox", "From x\nX-Mozilla-Status: 0008\n\ngone\n");
  const fs::path eml = write_input("single.EML", sample_message("eml file", "eml@example.org"));
  const fs::path bad_eml = write_input("broken.eml", "");

  const nlohmann::json result = import_files({in, empty, notes, deleted, eml, bad_eml});
  EXPECT_EQ(
      result.dump(),
      R"({"already_here":1,"folder":"Imported","messages":6,"unreadable":["empty.mbox","notes.txt","deleted.mbox","broken.eml"]})");

  const auto stored = stored_in(folder_.id);
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[0].raw,
            "From: Ann <ann@example.org>\nSubject: caf\xe9 au lait\nMessage-ID: <one@example.org>\n"
            "X-Mozilla-Status: 0005\n\nHello\nFrom the office\nFrom quoted\n");
  EXPECT_TRUE(stored[0].seen);
  EXPECT_TRUE(stored[0].flagged);
  EXPECT_FALSE(stored[1].seen);             // Status: O behind an 8-bit subject
  EXPECT_EQ(stored[2].raw, stored[3].raw);  // no Message-ID: stored twice
  EXPECT_EQ(stored[4].raw, "From: Eve <e@example.org>\nSubject: last\n\nno final line feed\n");
  EXPECT_TRUE(stored[4].seen);

  // Everything is there already: a second run stores nothing new but the messages without an id.
  const nlohmann::json again = import_files({in});
  EXPECT_EQ(again["messages"], 3);
  EXPECT_EQ(again["already_here"], 3);
}

TEST_F(ImportExportTest, FolderChecksAndCommitsEvery200) {
  EXPECT_EQ(error_of([&] { import_files({}, 999999); }), job_texts::kFolderGone);
  const std::int64_t server = add_folder(account_, "INBOX", "inbox");
  EXPECT_EQ(error_of([&] { import_files({}, server); }), job_texts::kImportLocalOnly);

  std::string mbox;
  for (int i = 0; i < 450; ++i) mbox += "From x\nMessage-ID: <m" + std::to_string(i) + "@x>\n\nbody\n\n";
  const fs::path in = write_input("many.mbox", mbox);
  EXPECT_EQ(import_files({in})["messages"], 450);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(folder_.id)), 450);
}

// Refresh events of the import, recorded.
struct RecordedEvents : EventSink {
  mutable std::mutex m;
  mutable std::vector<std::string> names;
  void emit(const std::string& name, const nlohmann::json& payload) const override {
    std::lock_guard l(m);
    names.push_back(name + " " + payload.dump());
  }
};

TEST_F(ImportExportTest, CancelOnTheJobThreadKeepsWhatWasStoredAndStillRefreshes) {
  std::string mbox;
  for (int i = 0; i < 300; ++i) mbox += "From x\nMessage-ID: <c" + std::to_string(i) + "@x>\n\nbody\n\n";
  const fs::path in = write_input("many.mbox", mbox);
  auto events = std::make_shared<RecordedEvents>();
  // The first progress event comes after the first stored message; the cancel it sends stops the
  // import before the next one.
  start_import_job(ImportJob{db_path(), dir(), {in}, folder_.id}, events, [](const JobStatus& s) {
    if (!s.finished) request_job_cancel();
  });
  const JobStatus s = wait_for_job();
  EXPECT_EQ(s.kind, "import");
  EXPECT_EQ(s.error, "Cancelled");
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 1u);
  EXPECT_EQ(events->names, (std::vector<std::string>{R"(folders-changed {"account_id":null})",
                                                     R"(mail-changed {"account_id":null})"}));
}

TEST_F(ImportExportTest, AFailedStoreEndsTheImportWithoutLeavingItsRowOrFile) {
  // The second message's folder of files is taken by a plain file, so writing it fails.
  fs::create_directories(dir() / "mail" / std::to_string(account_));
  write_file_plain(dir() / "mail" / std::to_string(account_) / "002", "");
  const fs::path in = write_input("three.mbox",
                                  "From x\nMessage-ID: <1@x>\n\none\n\nFrom x\nMessage-ID: <2@x>\n\ntwo\n\n"
                                  "From x\nMessage-ID: <3@x>\n\nthree\n");
  const std::string error = error_of([&] { import_files({in}); });
  EXPECT_NE(error, "<no error>");
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts"), 1);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 1u);
  EXPECT_EQ(count_files(dir() / "mail", ".tmp"), 0u);
}

TEST_F(ImportExportTest, AReaderLostHalfwayEndsTheImportWithItsCauseAndKeepsWhatCameBefore) {
  std::string mbox;
  for (int i = 0; i < 5; ++i) mbox += "From x\nMessage-ID: <r" + std::to_string(i) + "@x>\n\nbody\n\n";
  const fs::path in = write_input("five.mbox", mbox);
  // The first progress event comes after the first stored message; from then on no reader starts.
  auto none = std::make_shared<std::optional<NoReader>>();
  start_import_job(ImportJob{db_path(), dir(), {in}, folder_.id}, nullptr, [none](const JobStatus& s) {
    if (!s.finished && !*none) none->emplace();
  });
  const JobStatus s = wait_for_job();
  none->reset();
  EXPECT_EQ(s.error, "Quillstork's reader could not be started: No such file or directory");
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE read_failure <> 0"), 0);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 1u);
  // Importing again brings the rest; the one stored is known by its Message-ID.
  const nlohmann::json again = import_files({in});
  EXPECT_EQ(again["messages"], 4);
  EXPECT_EQ(again["already_here"], 1);
}

TEST_F(ImportExportTest, ExportWritesMboxAndEmlThatImportReadsBack) {
  const Folder projects = add_local_folder(account_, "Projects");
  const Folder sub = add_local_folder(account_, "2024", projects);
  const std::int64_t inbox = add_folder(account_, "INBOX", "inbox");
  sql_execute(db_, "UPDATE folders SET delim = '/' WHERE id = ?1", {inbox});
  const std::string a = sample_message("First", "a@x", "From here\n>From there\nend\n");
  const std::string b = sample_message("Second", "b@x", "second body\n");
  store(account_, sub.id, a, true, true, 100);
  store(account_, sub.id, b, false, false, 200);
  store(account_, inbox, sample_message("In", "c@x"), true, false);
  const std::int64_t gone = store(account_, inbox, sample_message("Gone", "d@x"));
  fs::remove(sealed_message_path(dir(), account_, gone));

  const fs::path dest = dir() / "out";
  fs::create_directories(dest);
  JobProgress progress({});
  const nlohmann::json r1 = export_folders(ExportJob{db_path(), dir(), {sub.id, 424242, inbox}, dest, false}, progress);
  EXPECT_EQ(r1["folders"], 2);
  EXPECT_EQ(r1["messages"], 3);
  EXPECT_EQ(r1["missing"], 1);
  const fs::path root = r1["folder"].get<std::string>();
  EXPECT_EQ(root.parent_path(), dest);
  EXPECT_TRUE(root.filename().string().starts_with("Quillstork export "));
  const fs::path mbox = root / "Work" / "On this computer" / "Projects" / "2024.mbox";
  ASSERT_TRUE(fs::exists(mbox));
  EXPECT_TRUE(fs::exists(root / "Work" / "Inbox.mbox"));
  struct stat st {};
  ASSERT_EQ(::stat(mbox.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The round trip: every message byte for byte after the status lines the mbox carries, and its
  // read and starred state.
  const Folder back = add_local_folder(account_, "Back");
  EXPECT_EQ(import_files({mbox}, back.id)["messages"], 2);
  const auto again = stored_in(back.id);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].raw, "X-Mozilla-Status: 0005\nStatus: RO\n" + a);
  EXPECT_TRUE(again[0].seen && again[0].flagged);
  EXPECT_EQ(again[1].raw, "X-Mozilla-Status: 0000\nStatus: O\n" + b);
  EXPECT_FALSE(again[1].seen || again[1].flagged);

  // A second export the same day gets its own directory; eml keeps the raw bytes per file.
  const nlohmann::json r2 = export_folders(ExportJob{db_path(), dir(), {sub.id}, dest, true}, progress);
  const fs::path root2 = r2["folder"].get<std::string>();
  EXPECT_EQ(root2.filename().string(), root.filename().string() + " (2)");
  const fs::path eml_dir = root2 / "Work" / "On this computer" / "Projects" / "2024";
  EXPECT_EQ(read_file(eml_dir / "2025-03-04 1000 First.eml"), a);
  EXPECT_EQ(read_file(eml_dir / "2025-03-04 1000 Second.eml"), b);
}

TEST_F(ImportExportTest, NameParts) {
  Folder server{.account_id = account_, .path = "Lists/Work", .name = "Lists/Work", .delim = "/"};
  EXPECT_EQ(export_name_parts("Work", server), (std::vector<std::string>{"Work", "Lists", "Work"}));
  server.delim = ".";
  EXPECT_EQ(export_name_parts("Work", server), (std::vector<std::string>{"Work", "Lists_Work"}));
  server.role = "inbox";
  EXPECT_EQ(export_name_parts("Work", server), (std::vector<std::string>{"Work", "Inbox"}));
}

TEST(UniquePath, CountsUpBeforeTheExtension) {
  TempDir d;
  EXPECT_EQ(unique_path(d / "Inbox.mbox"), d / "Inbox.mbox");
  write_file_plain(d / "Inbox.mbox", "");
  write_file_plain(d / "Inbox (2).mbox", "");
  EXPECT_EQ(unique_path(d / "Inbox.mbox"), d / "Inbox (3).mbox");
  fs::create_symlink(d / "nowhere", d / ".hidden");  // a dangling link is taken too
  EXPECT_EQ(unique_path(d / ".hidden"), d / ".hidden (2)");
}

}  // namespace
}  // namespace qs::test
