// The job commands through the real dispatcher of the headless host, with scripted file dialogs.
#include <gtest/gtest.h>

#include <thread>

#include "host_fixture.hpp"
#include "jobs/job_slot.hpp"
#include "jobs/texts.hpp"
#include "platform/file_dialogs.hpp"
#include "store/db.hpp"
#include "store/folders.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"
#include "support/scripted_dialogs.hpp"
#include "util/files.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

class JobCommandsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    install_file_dialogs(dialogs_);
    start();
    Db db = open_database(dir() / "quillstork.db", kWorkerCacheKib);
    sql_execute(db,
                "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                "smtp_port, smtp_security) VALUES('Work', 'me@example.org', 'me', 'h', 993, 'tls', 'h', 465, 'tls')");
    account_ = db.last_insert_rowid();
    folder_ = create_local_folder(db, account_, "Saved", std::nullopt);
    Txn txn(db);
    for (int i = 0; i < 3; ++i) {
      MessageInput in;
      in.raw = "From: a@example.org\nSubject: s" + std::to_string(i) + "\nMessage-ID: <" + std::to_string(i) +
               "@x>\n\nbody\n";
      in.account_id = account_;
      in.folder_id = folder_.id;
      store_message(txn, dir(), in);
    }
    txn.commit();
  }
  void TearDown() override {
    wait_idle_job();
    install_file_dialogs(nullptr);
    HostTest::TearDown();
  }

  // The slot's finished status, once the job's thread has ended.
  std::string wait_idle_job() {
    for (int i = 0; i < 12000; ++i) {
      auto s = job_status_snapshot();
      if ((!s || s->finished) && running_job_threads() == 0) return s ? write_job_status_json(*s) : "null";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "job did not end";
    return "";
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : host().shell().events()) out.push_back(e.name);
    return out;
  }

  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::int64_t account_ = 0;
  Folder folder_;
};

Answer ok(const std::string& json) { return Answer{true, json}; }
Answer rejected(std::string_view text) { return Answer{false, "\"" + std::string(text) + "\""}; }

TEST_F(JobCommandsTest, BackupPickAndRestoreThroughTheCommands) {
  EXPECT_EQ(host().call("job_status"), ok("null"));
  EXPECT_EQ(host().call("backup_restore", R"({"password":"whatever1"})"), rejected(job_texts::kChooseBackupFirst));
  EXPECT_EQ(host().call("backup_create", R"({"password":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})"),
            rejected(job_texts::kPasswordShort));
  EXPECT_TRUE(dialogs_->asked.empty());

  EXPECT_EQ(host().call("backup_create", R"({"password":"eight ch"})"), ok("false"));  // dialog cancelled
  EXPECT_EQ(host().call("job_status"), ok("null"));
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_TRUE(dialogs_->asked[0].starts_with("save main | Save the backup | Quillstork backup 2"));
  EXPECT_TRUE(dialogs_->asked[0].ends_with(".quillstork-backup | Quillstork backup: quillstork-backup;"));

  const fs::path target = dir() / "saved.quillstork-backup";
  dialogs_->save = target;
  EXPECT_EQ(host().call("backup_create", R"({"password":"eight ch"})"), ok("true"));
  EXPECT_EQ(wait_idle_job(), R"({"kind":"backup","done":3,"total":3,"text":"Saved","finished":true,"error":null,)"
                             R"("result":{"accounts":1,"file":")" +
                                 target.string() + R"(","folders":1,"messages":3,"skipped":0}})");
  EXPECT_EQ(host().shell().events().back().name, "job-progress");
  EXPECT_EQ(host().shell().events().back().payload_json, write_job_status_json(*job_status_snapshot()));

  dialogs_->open = target;
  EXPECT_EQ(host().call("backup_pick"), ok("\"saved.quillstork-backup\""));
  dialogs_->open.reset();
  EXPECT_EQ(host().call("backup_pick"), ok("null"));  // cancelled: the first pick stays

  const size_t before = host().shell().events().size();
  EXPECT_EQ(host().call("backup_restore", R"({"password":"not this"})"), ok("null"));
  EXPECT_EQ(
      wait_idle_job(),
      R"({"kind":"restore","done":0,"total":0,"text":"","finished":true,"error":"That password does not open this backup.","result":null})");
  auto events = host().shell().events();
  ASSERT_EQ(events.size(), before + 3);
  EXPECT_EQ(events[before].name, "folders-changed");
  EXPECT_EQ(events[before].payload_json, R"({"account_id":null})");
  EXPECT_EQ(events[before + 1].name, "mail-changed");
  EXPECT_EQ(events[before + 2].name, "job-progress");

  EXPECT_EQ(host().call("backup_restore", R"({"password":"eight ch"})"), ok("null"));
  const std::string restored = wait_idle_job();
  EXPECT_NE(
      restored.find(R"("result":{"accounts_added":[],"already_here":3,"folders":1,"messages":0,"need_password":[]})"),
      std::string::npos)
      << restored;
  EXPECT_EQ(host().call("job_dismiss"), ok("null"));
  EXPECT_EQ(host().call("job_status"), ok("null"));
}

TEST_F(JobCommandsTest, ABackupNamedWithoutItsExtensionGetsItAndReplacesNothingUnasked) {
  const fs::path typed = dir() / "weekly";
  const fs::path saved = dir() / "weekly.quillstork-backup";
  dialogs_->save = typed;
  EXPECT_EQ(host().call("backup_create", R"({"password":"eight ch"})"), ok("true"));
  const std::string end = wait_idle_job();
  EXPECT_NE(end.find(R"("file":")" + saved.string() + '"'), std::string::npos) << end;
  EXPECT_FALSE(fs::exists(typed));
  const std::string first = read_file(saved);

  // The completed name is taken: the dialog shows again with it, in its folder, and a cancel there
  // writes nothing.
  const std::string again =
      "save main | Save the backup | " + saved.string() + " | Quillstork backup: quillstork-backup;";
  dialogs_->next_saves = {typed, std::nullopt};
  EXPECT_EQ(host().call("backup_create", R"({"password":"eight ch"})"), ok("false"));
  ASSERT_EQ(dialogs_->asked.size(), 3u);
  EXPECT_TRUE(dialogs_->asked[1].starts_with("save main | Save the backup | Quillstork backup 2"));
  EXPECT_EQ(dialogs_->asked[2], again);
  EXPECT_EQ(read_file(saved), first);

  // Chosen there (the dialog asked before replacing it), the file is replaced.
  dialogs_->next_saves = {typed, saved};
  EXPECT_EQ(host().call("backup_create", R"({"password":"eight ch"})"), ok("true"));
  EXPECT_NE(wait_idle_job().find(R"("error":null)"), std::string::npos);
  EXPECT_EQ(dialogs_->asked.back(), again);
  EXPECT_NE(read_file(saved), first);
  EXPECT_FALSE(fs::exists(typed));

  // The restore picker offers every file too, for a backup saved under another name.
  EXPECT_EQ(host().call("backup_pick"), ok("null"));
  EXPECT_EQ(dialogs_->asked.back(),
            "file main | Choose a Quillstork backup | Quillstork backup: quillstork-backup;All files: *;");
  EXPECT_EQ(host().call("job_dismiss"), ok("null"));
}

TEST_F(JobCommandsTest, ASecondJobIsRefusedAfterItsDialogAndACancelledBackupLeavesNoFile) {
  const fs::path target = dir() / "cancelled.quillstork-backup";
  dialogs_->save = target;
  EXPECT_EQ(host().call("backup_create", R"({"password":"eight ch"})"), ok("true"));
  // The key derivation alone keeps the backup busy long enough for these calls.
  dialogs_->files = {dir() / "none.mbox"};
  EXPECT_EQ(host().call("import_mail", R"({"folderId":)" + std::to_string(folder_.id) + "}"),
            rejected(job_texts::kJobRunning));
  EXPECT_EQ(dialogs_->asked.back(),
            "files main | Choose mail to import | Mail (mbox, eml): mbox mbx eml;All files: *;");
  EXPECT_EQ(host().call("job_dismiss"), ok("null"));
  EXPECT_EQ(host().call("job_cancel"), ok("null"));
  const std::string end = wait_idle_job();
  EXPECT_NE(end.find(R"("finished":true,"error":"Cancelled","result":null)"), std::string::npos) << end;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir() / "cancelled.quillstork-backup.tmp"));
}

TEST_F(JobCommandsTest, ImportAndExportThroughTheCommands) {
  EXPECT_EQ(host().call("export_mail", R"({"folderIds":[],"format":"mbox"})"),
            rejected(job_texts::kChooseExportFolder));
  const std::string ids = R"({"folderIds":[)" + std::to_string(folder_.id) + R"(],"format":"EML"})";
  EXPECT_EQ(host().call("export_mail", ids), ok("false"));
  EXPECT_EQ(dialogs_->asked.back(), "folder main | Choose where to put the export");
  fs::create_directories(dir() / "out");
  dialogs_->folder = dir() / "out";
  EXPECT_EQ(host().call("export_mail", ids), ok("true"));
  const std::string exported = wait_idle_job();
  EXPECT_NE(exported.find(R"("messages":3,"missing":0})"), std::string::npos) << exported;
  fs::path mbox;
  for (auto& e : fs::recursive_directory_iterator(dir() / "out"))
    if (e.path().extension() == ".mbox") mbox = e.path();
  ASSERT_FALSE(mbox.empty()) << "EML in capitals exports mbox";
  EXPECT_EQ(mbox.filename(), "Saved.mbox");

  dialogs_->files = {};
  EXPECT_EQ(host().call("import_mail", R"({"folderId":)" + std::to_string(folder_.id) + "}"), ok("false"));
  dialogs_->files = {mbox};
  const size_t before = host().shell().events().size();
  EXPECT_EQ(host().call("import_mail", R"({"folderId":)" + std::to_string(folder_.id) + "}"), ok("true"));
  const std::string imported = wait_idle_job();
  EXPECT_NE(imported.find(R"("result":{"already_here":3,"folder":"Saved","messages":0,"unreadable":[]})"),
            std::string::npos)
      << imported;
  auto names = event_names();
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[names.size() - 3], "folders-changed");
  EXPECT_EQ(names[names.size() - 2], "mail-changed");
  EXPECT_EQ(names.back(), "job-progress");
  EXPECT_EQ(host().call("job_dismiss"), ok("null"));
}

}  // namespace
}  // namespace qs::test
