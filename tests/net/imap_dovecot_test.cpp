// The IMAP client against a real Dovecot over TLS: every command the sync engine and the folder
// operations send, checked by what the server then holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "net/imap/client.hpp"
#include "net/imap/command.hpp"
#include "net/imap/error.hpp"
#include "net/imap/utf7.hpp"
#include "support/dovecot.hpp"
#include "support/test_ca.hpp"

namespace qs::imap {
namespace {

using test::Dovecot;

std::string message(const std::string& id, const std::string& subject) {
  return "Message-ID: <" + id + ">\r\nFrom: a@example.com\r\nSubject: " + subject + "\r\n\r\nBody of " + subject +
         "\r\n";
}

class ImapDovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::TestCa::instance(); }

  void SetUp() override {
    imap_ = std::make_unique<Dovecot>(test::DovecotOptions{.users = {{"alice", "secret"}}, .separator = "/"});
    client_ = std::make_unique<ImapClient>(
        net::TlsStream::connect("localhost", static_cast<std::uint16_t>(imap_->tls_port())));
    client_->stream().set_read_timeout(std::chrono::seconds(20));
    net::TlsClientConfig tls(false);
    client_->stream().start_tls(tls, "localhost");
    client_->read_greeting();
    client_->login("alice", "secret");
  }

  std::unique_ptr<Dovecot> imap_;
  std::unique_ptr<ImapClient> client_;
};

TEST_F(ImapDovecot, ListSelectAndFetch) {
  auto uids = imap_->seed("alice", "INBOX", {message("one@x", "One"), message("two@x", "Two")}, "\\Seen");
  ASSERT_EQ(uids.size(), 2u);

  auto boxes = client_->list("", "*");
  auto sent = std::find_if(boxes.begin(), boxes.end(), [](const MailboxListEntry& e) { return e.name == "Sent"; });
  ASSERT_NE(sent, boxes.end());
  EXPECT_NE(std::find(sent->attributes.begin(), sent->attributes.end(), "\\Sent"), sent->attributes.end());
  EXPECT_EQ(sent->delimiter, "/");

  auto sel = client_->select("INBOX");
  EXPECT_EQ(sel.exists, 2u);
  ASSERT_TRUE(sel.uidvalidity);
  EXPECT_GT(*sel.uidvalidity, 0u);

  std::vector<FetchData> meta;
  client_->uid_fetch("1:*", "(UID FLAGS RFC822.SIZE)", [&](FetchData& f) { meta.push_back(std::move(f)); });
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0].uid, uids[0]);
  EXPECT_NE(std::find(meta[0].flags->begin(), meta[0].flags->end(), "\\Seen"), meta[0].flags->end());
  EXPECT_EQ(meta[0].size, message("one@x", "One").size());

  std::vector<FetchData> full;
  client_->uid_fetch(std::to_string(uids[1]) + "," + std::to_string(uids[0]), "(UID FLAGS INTERNALDATE BODY.PEEK[])",
                     [&](FetchData& f) { full.push_back(std::move(f)); });
  ASSERT_EQ(full.size(), 2u);
  for (const auto& f : full) {
    ASSERT_TRUE(f.body());
    EXPECT_EQ(*f.body(), f.uid == uids[0] ? message("one@x", "One") : message("two@x", "Two"));
    ASSERT_TRUE(f.internal_date);
    EXPECT_TRUE(parse_internal_date(*f.internal_date));
  }

  std::vector<FetchData> heads;
  client_->uid_fetch(std::to_string(uids[1]), "(UID BODY.PEEK[HEADER])",
                     [&](FetchData& f) { heads.push_back(std::move(f)); });
  ASSERT_EQ(heads.size(), 1u);
  ASSERT_TRUE(heads[0].header());
  EXPECT_NE(heads[0].header()->find("Message-ID: <two@x>"), std::string::npos);

  EXPECT_EQ(client_->uid_search("HEADER Message-ID " + quote("two@x")), std::vector<std::uint32_t>{uids[1]});
  EXPECT_TRUE(client_->uid_search("HEADER Message-ID " + quote("nobody@x")).empty());
}

TEST_F(ImapDovecot, StoreMoveCopyExpungeAndAppend) {
  auto uids = imap_->seed("alice", "INBOX", {message("a@x", "A"), message("b@x", "B"), message("c@x", "C")});
  client_->select("INBOX");
  client_->uid_store(std::to_string(uids[0]), "+FLAGS.SILENT (\\Flagged)");
  EXPECT_EQ(imap_->flags("alice", "INBOX", uids[0]), "\\Flagged");
  client_->uid_move(std::to_string(uids[1]), "Trash");
  client_->uid_copy(std::to_string(uids[2]), "Archive");
  client_->uid_store(std::to_string(uids[2]), "+FLAGS.SILENT (\\Deleted)");
  client_->uid_expunge(std::to_string(uids[2]));
  EXPECT_EQ(imap_->uids("alice", "INBOX"), std::vector<std::uint32_t>{uids[0]});
  EXPECT_EQ(imap_->uids("alice", "Trash").size(), 1u);
  EXPECT_EQ(imap_->uids("alice", "Archive").size(), 1u);

  client_->uid_store(std::to_string(uids[0]), "+FLAGS.SILENT (\\Deleted)");
  client_->expunge();
  EXPECT_TRUE(imap_->uids("alice", "INBOX").empty());

  const std::string raw = message("sent@x", "Sent one");
  auto done = client_->append("Sent", {"\\Seen"}, raw);
  ASSERT_TRUE(done.code);
  EXPECT_EQ(done.code->name, "APPENDUID");
  auto sent = imap_->uids("alice", "Sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(imap_->message("alice", "Sent", sent[0]), raw);
  EXPECT_EQ(imap_->flags("alice", "Sent", sent[0]), "\\Seen");

  // Dovecot refuses a missing folder before the upload starts: a refusal all the same.
  try {
    client_->append("No such folder", {}, raw);
    ADD_FAILURE() << "appended to a missing folder";
  } catch (const ImapError& e) {
    EXPECT_TRUE(e.is_refusal()) << e.what();
    EXPECT_EQ(e.code(), "TRYCREATE") << e.what();
  }
  EXPECT_EQ(client_->select("Sent").exists, 1u);  // still in step
}

TEST_F(ImapDovecot, FolderCommands) {
  const std::string path = encode_mailbox_name("Café \"quoted\"");
  client_->create(path);
  client_->subscribe(path);
  client_->rename(path, "Renamed");
  auto folders = imap_->folders("alice");
  EXPECT_NE(std::find(folders.begin(), folders.end(), "Renamed"), folders.end());
  EXPECT_EQ(std::find(folders.begin(), folders.end(), path), folders.end());
  client_->delete_mailbox("Renamed");
  try {
    client_->delete_mailbox("Renamed");
    ADD_FAILURE() << "deleted a missing folder";
  } catch (const ImapError& e) {
    EXPECT_EQ(e.kind(), ImapError::Kind::No);
    EXPECT_EQ(std::string(e.what()).rfind("No Response: ", 0), 0u) << e.what();
  }
}

TEST_F(ImapDovecot, IdleWakesOnNewMailAndTimesOut) {
  client_->select("INBOX");
  client_->idle_start();
  EXPECT_EQ(client_->idle_wait(std::chrono::milliseconds(300)), IdleWake::TimedOut);
  std::thread other([&] { imap_->seed("alice", "INBOX", {message("new@x", "New")}); });
  EXPECT_EQ(client_->idle_wait(std::chrono::seconds(15)), IdleWake::Changed);
  other.join();
  client_->idle_done();
  EXPECT_EQ(client_->select("INBOX").exists, 1u);  // the session is still in step
  client_->logout();
}

}  // namespace
}  // namespace qs::imap
