// A headless host over a fresh data directory whose store the test fills: accounts, folders and
// messages stored the way sync stores them (rows, full-text rows, sealed files), so commands and
// mail operations run against the real schema and the real encrypted store.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands/host_fixture.hpp"
#include "shell/app_state.hpp"
#include "store/sqlite.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"

namespace qs::test {

struct TestMessage {
  std::string from = "Ann <ann@example.org>";
  std::string to = "Bob <bob@example.org>";
  std::string cc;
  std::string subject = "Hello";
  std::string body = "Some text.";
  std::int64_t date = 1000;  // stored as the arrival time: the messages carry no Date header
  bool seen = false;
  bool flagged = false;
  std::string extra_headers;  // whole header lines, each ending in "\r\n"
  std::string raw;            // when set, stored as it is instead of the fields above
};

class MailHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    start();
    // Without a keyring the store stays locked and the host opens only its unlock window.
    ASSERT_NE(host().shell().app_state(), nullptr) << "the store did not open: run under tests/support/with_keyring.sh";
  }

  AppState& state() { return *host().shell().app_state(); }

  void add_account(std::int64_t id, const std::string& name) {
    auto db = state().main_db.lock();
    sql_execute(*db,
                "INSERT INTO accounts(id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                "smtp_port, smtp_security) VALUES(?1, ?2, ?3, ?3, 'imap.example.org', 993, 'tls', "
                "'smtp.example.org', 465, 'tls')",
                {id, std::string_view(name), std::string_view(name + "@example.org")});
  }

  std::int64_t add_folder(std::int64_t account, const std::string& name, const std::string& role = "") {
    auto db = state().main_db.lock();
    sql_execute(*db, "INSERT INTO folders(account_id, path, name, delim, role) VALUES(?1, ?2, ?2, '/', ?3)",
                {account, std::string_view(name), std::string_view(role)});
    return db->last_insert_rowid();
  }

  static std::string raw_of(const TestMessage& m) {
    if (!m.raw.empty()) return m.raw;
    std::string raw = "From: " + m.from + "\r\nTo: " + m.to + "\r\n";
    if (!m.cc.empty()) raw += "Cc: " + m.cc + "\r\n";
    raw += "Subject: " + m.subject + "\r\n" + m.extra_headers +
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + m.body + "\r\n";
    return raw;
  }

  std::int64_t add_message(std::int64_t account, std::int64_t folder, const TestMessage& m) {
    MessageInput in;
    in.raw = raw_of(m);
    in.account_id = account;
    in.folder_id = folder;
    in.arrival = m.date;
    in.seen = m.seen;
    in.flagged = m.flagged;
    auto db = state().main_db.lock();
    Txn txn(*db);
    const std::int64_t id = store_message(txn, host().data_dir(), in);
    txn.commit();
    return id;
  }

  std::int64_t scalar(const std::string& sql) {
    auto db = state().main_db.lock();
    Stmt st = db->prepare(sql);
    return st.step() ? st.get_i64(0) : -1;
  }
};

}  // namespace qs::test

namespace qs::test {

// Three accounts with a small mailbox each:
//   account 1: INBOX (m1..m4), Trash (m5, flagged), Junk (m6, flagged), Projects (m7, flagged), Empty
//   account 2: INBOX (m8, flagged, unseen)
//   account 3: INBOX (m9)
// Dates rise with the message number except m5..m7, so the inbox reads m4, m3, m2, m1 newest first.
class SeededMail : public MailHostTest {
 protected:
  void SetUp() override {
    MailHostTest::SetUp();
    add_account(1, "work");
    add_account(2, "home");
    add_account(3, "other");
    inbox1 = add_folder(1, "INBOX", "inbox");
    trash1 = add_folder(1, "Trash", "trash");
    junk1 = add_folder(1, "Junk", "junk");
    projects1 = add_folder(1, "Projects");
    empty1 = add_folder(1, "Empty");
    inbox2 = add_folder(2, "INBOX", "inbox");
    inbox3 = add_folder(3, "INBOX", "inbox");
    m1 = add_message(1, inbox1,
                     {.from = "Zoe Weber <zoe@example.com>",
                      .to = "Ann <ann@example.org>",
                      .subject = "Quarterly report",
                      .body = "The numbers are attached for your review.",
                      .date = 1000,
                      .seen = true});
    m2 = add_message(1, inbox1,
                     {.from = "bob_smith@example.net",
                      .to = "\"Carl, Jr\" <carl@example.org>",
                      .subject = "lunch on friday",
                      .body = "Shall we meet at noon? The report can wait.",
                      .date = 2000,
                      .flagged = true});
    m3 = add_message(1, inbox1,
                     {.from = "Ann Bauer <Ann@Example.org>",
                      .subject = "100% done",
                      .body = "The project is finished. Padding to make this the largest message of the inbox.",
                      .date = 3000});
    m4 = add_message(1, inbox1,
                     {.from = "ann bauer <ann@example.org>",
                      .subject = "Re: 100% done",
                      .body = "Great.",
                      .date = 4000,
                      .seen = true});
    m5 = add_message(1, trash1, {.subject = "old flagged", .date = 1500, .flagged = true});
    m6 = add_message(1, junk1, {.subject = "junk flagged", .date = 1600, .flagged = true});
    m7 = add_message(1, projects1, {.subject = "Falcon plans", .date = 2500, .flagged = true});
    m8 = add_message(2, inbox2,
                     {.from = "Dora <dora@home.example>",
                      .subject = "Family dinner",
                      .body = "Bring the report card.",
                      .date = 5000,
                      .flagged = true});
    m9 = add_message(3, inbox3, {.subject = "Quarterly report draft", .date = 6000, .seen = true});
  }

  std::int64_t inbox1 = 0, trash1 = 0, junk1 = 0, projects1 = 0, empty1 = 0, inbox2 = 0, inbox3 = 0;
  std::int64_t m1 = 0, m2 = 0, m3 = 0, m4 = 0, m5 = 0, m6 = 0, m7 = 0, m8 = 0, m9 = 0;
};

}  // namespace qs::test
