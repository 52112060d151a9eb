// Settings, sync entry points and address suggestions, through the commands of a real host and
// through the operations a remote session reaches.
#include <gtest/gtest.h>

#include <atomic>

#include "mail/contacts.hpp"
#include "mail/settings.hpp"
#include "mail/sync_entry.hpp"
#include "mail/texts.hpp"
#include "mail_fixture.hpp"
#include "store/encryption_status.hpp"
#include "util/app_error.hpp"
#include "util/channel.hpp"
#include "util/json_write.hpp"

namespace qs::test {
namespace {

using nlohmann::json;

const Answer kRefused{false, qs::json::json_string(mail_texts::kSettingNotChangeable)};

class Settings : public MailHostTest {
 protected:
  Answer set(const std::string& key, const std::string& value) {
    return host().call("set_setting", json{{"key", key}, {"value", value}}.dump());
  }
  json settings() {
    Answer a = host().call("get_settings");
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json);
  }
};

TEST_F(Settings, WritableKeysFromTheDesktop) {
  struct Case {
    const char* key;
    bool stored;
  };
  const Case cases[] = {
      {"columns", true},
      {"sort", true},
      {"layout", true},
      {"list_side", true},
      {"list_stack", true},
      {"remote_senders", true},
      {"block_remote", true},
      {"reply_window", true},
      {"index_attachments", true},
      {"archive_local_12", true},
      {"archive_local_+7", true},
      {"archive_local_-3", true},
      {"archive_local_-9223372036854775808", true},
      {"archive_local_9223372036854775807", true},
      {"theme", false},
      {"Layout", false},
      {"layout ", false},
      {"archive_local_", false},
      {"archive_local_+", false},
      {"archive_local_-", false},
      {"archive_local_7x", false},
      {"archive_local_+-7", false},
      {"archive_local_9223372036854775808", false},
      {"archive_local_ 7", false},
      {"data_dir", false},
      {"encryption", false},
      {"remote_enabled", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set(c.key, "v"), (c.stored ? Answer{true, "null"} : kRefused)) << c.key;
  }
  const json s = settings();
  for (const Case& c : cases) {
    const bool computed = std::string(c.key) == "data_dir" || std::string(c.key) == "encryption";
    if (c.stored) {
      EXPECT_EQ(s.value(c.key, ""), "v") << c.key;
    } else if (!computed) {
      EXPECT_FALSE(s.contains(c.key)) << c.key;
    }
  }
}

TEST_F(Settings, ValueLengthLimit) {
  EXPECT_EQ(set("layout", std::string(100000, 'x')), (Answer{true, "null"}));
  EXPECT_EQ(settings()["layout"].get<std::string>().size(), 100000u);
  EXPECT_EQ(set("layout", std::string(100001, 'y')), kRefused);
  EXPECT_EQ(settings()["layout"].get<std::string>().size(), 100000u);
  EXPECT_EQ(host().call("set_setting", R"({"key":"layout"})"),
            (Answer{false, qs::json::json_string("invalid args `value` for command `set_setting`: command set_setting "
                                                 "missing required key value")}));
}

TEST_F(Settings, ComputedValuesAndWhatASessionSees) {
  set_encryption_status("");
  json s = settings();
  EXPECT_EQ(s["data_dir"], host().data_dir().string());
  EXPECT_EQ(s["encryption"], "on");
  {
    auto db = state().main_db.lock();
    sql_execute(*db,
                "INSERT INTO settings(key, value) VALUES('data_dir', 'stale'), ('encryption', 'off'), "
                "('layout', 'stack'), ('block_remote', '0'), ('remote_port', '47900'), ('odd', x'00ff')");
  }
  s = settings();
  EXPECT_EQ(s["data_dir"], host().data_dir().string());
  EXPECT_EQ(s["encryption"], "on");
  EXPECT_EQ(s["layout"], "stack");
  EXPECT_FALSE(s.contains("odd"));  // not text

  const Scope session = Scope::only({1});
  EXPECT_EQ(get_settings_in_scope(state().main_db, host().data_dir(), session),
            (std::map<std::string, std::string>{{"block_remote", "0"}}));
  for (const char* key : {"layout", "archive_local_1", "remote_port"}) {
    try {
      set_setting_in_scope(state().main_db, state().sync_context->indexer_wake, session, key, "1");
      ADD_FAILURE() << key;
    } catch (const AppError& e) {
      EXPECT_EQ(e.what(), mail_texts::kSettingNotChangeable) << key;
    }
  }
  set_setting_in_scope(state().main_db, state().sync_context->indexer_wake, session, "remote_senders", "a@b.c");
  EXPECT_EQ(settings()["remote_senders"], "a@b.c");
}

TEST_F(Settings, IndexAttachmentsWakesTheIndexerWhenItRuns) {
  IndexerWake not_started;
  set_setting_in_scope(state().main_db, not_started, Scope::all_accounts(), "index_attachments", "1");
  EXPECT_EQ(settings()["index_attachments"], "1");

  IndexerWake running;
  auto [send, recv] = make_channel<Wake>();
  *running.lock() = send;
  set_setting_in_scope(state().main_db, running, Scope::only({4}), "block_remote", "1");
  EXPECT_FALSE(recv.try_recv());
  set_setting_in_scope(state().main_db, running, Scope::only({4}), "index_attachments", "0");
  EXPECT_TRUE(recv.try_recv());
  EXPECT_FALSE(recv.try_recv());
}

class SyncEntry : public MailHostTest {};

TEST_F(SyncEntry, SessionsWakeAndSeeOnlyTheirAccounts) {
  auto [send1, recv1] = make_channel<SyncRequest>();
  auto [send2, recv2] = make_channel<SyncRequest>();
  {
    auto workers = state().workers().lock();
    workers->emplace(1, SyncWorkerHandle{send1, std::make_shared<StopSignal>()});
    workers->emplace(2, SyncWorkerHandle{send2, std::make_shared<StopSignal>()});
  }
  sync_now_in_scope(state().workers(), Scope::only({2, 5}));  // 5 has no worker: passed over
  EXPECT_EQ(recv1.try_recv(), std::nullopt);
  EXPECT_EQ(recv2.try_recv(), std::optional(SyncRequest::Full));
  EXPECT_EQ(host().call("sync_now"), (Answer{true, "null"}));
  EXPECT_EQ(recv1.try_recv(), std::optional(SyncRequest::Full));
  EXPECT_EQ(recv2.try_recv(), std::optional(SyncRequest::Full));
  state().workers().lock()->clear();

  {
    auto statuses = state().sync_context->statuses.lock();
    (*statuses)[1] = {{"account_id", 1}, {"state", "idle"}, {"text", ""}};
    (*statuses)[2] = {{"account_id", 2}, {"state", "error"}, {"text", "Sign-in failed"}};
  }
  EXPECT_EQ(get_sync_status_in_scope(state().sync_context->statuses, Scope::only({2})),
            (std::vector<json>{{{"account_id", 2}, {"state", "error"}, {"text", "Sign-in failed"}}}));
  EXPECT_EQ(host().call("get_sync_status"),
            (Answer{true, R"([{"account_id":1,"state":"idle","text":""},)"
                          R"({"account_id":2,"state":"error","text":"Sign-in failed"}])"}));
  state().sync_context->statuses.lock()->clear();
}

class Contacts : public MailHostTest {
 protected:
  void SetUp() override {
    MailHostTest::SetUp();
    inbox1_ = add_folder(1, "INBOX", "inbox");
    inbox2_ = add_folder(2, "INBOX", "inbox");
  }
  // `n` stored messages from one sender (rows only: suggestions read no file).
  // `n` messages from the sender in `folder`, by default the account's inbox (accounts 1 and 2).
  void from(std::int64_t account, const std::string& name, const std::string& addr, int n, std::int64_t folder = 0) {
    if (folder == 0) folder = account == 1 ? inbox1_ : inbox2_;
    auto db = state().main_db.lock();
    for (int i = 0; i < n; ++i) {
      sql_execute(*db, "INSERT INTO messages(account_id, folder_id, from_name, from_addr) VALUES(?1, ?2, ?3, ?4)",
                  {account, folder, std::string_view(name), std::string_view(addr)});
    }
  }
  Answer suggest(const std::string& q) { return host().call("suggest_contacts", json{{"q", q}}.dump()); }
  // The answer of grouping every stored message of the scope, for the typed text `q` (already
  // trimmed).
  std::vector<ContactRow> grouped_messages(const Scope& scope, const std::string& q) {
    std::string pattern = "%";
    for (char c : q) {
      if (c != '%' && c != '_') pattern += c;
    }
    pattern += '%';
    auto db = state().main_db.lock();
    Stmt st = db->prepare(
        "SELECT MAX(from_name), from_addr, COUNT(*) n FROM messages\n"
        "WHERE from_addr <> '' AND (from_addr LIKE ?1 OR from_name LIKE ?1) AND " +
        scope_filter(scope, "account_id") + "\nGROUP BY from_addr COLLATE NOCASE ORDER BY n DESC LIMIT 8");
    st.bind(1, pattern);
    return collect_contact_rows(st);
  }
  void expect_same_as_grouped_messages(const std::string& when) {
    const std::pair<const char*, Scope> scopes[] = {{"all", Scope::all_accounts()},
                                                    {"1", Scope::only({1})},
                                                    {"2", Scope::only({2})},
                                                    {"1,3", Scope::only({1, 3})},
                                                    {"none", Scope::only({})}};
    for (const char* q : {"an", "AN", "ann@", "example", "x.org", "bob", "rob", "%%", "p1", "son 1", "É", "zz"}) {
      for (const auto& [name, scope] : scopes) {
        const std::vector<ContactRow> want = grouped_messages(scope, q);
        EXPECT_EQ(suggest_contacts_in_scope(state().main_db, scope, q), want)
            << when << ", q " << q << ", scope " << name << ", " << want.size() << " rows";
      }
    }
  }
  void run_sql(const std::string& sql) { state().main_db.lock()->exec_batch(sql); }
  std::int64_t inbox1_ = 0, inbox2_ = 0;
};

TEST_F(Contacts, MergedByAddressCaseMostFrequentFirstAtMostEight) {
  // Ten senders with 1..10 messages each; Ann's address comes in two letter cases.
  for (int i = 1; i <= 9; ++i) from(1, "Person " + std::to_string(i), "p" + std::to_string(i) + "@example.org", i);
  from(1, "Ann", "Ann@Example.org", 6);
  from(2, "Ann Bauer", "ann@example.org", 5);  // 11 in all: the most frequent
  from(1, "Nobody", "", 20);                   // no address: never suggested

  EXPECT_EQ(suggest(" a "), (Answer{true, "[]"}));  // one byte after trimming
  // One sender: the greatest name, with the address of the row that holds it.
  EXPECT_EQ(suggest("ann"), (Answer{true, R"([{"name":"Ann Bauer","addr":"ann@example.org"}])"}));
  Answer all = suggest("%%");
  ASSERT_TRUE(all.ok) << all.json;
  const json j = json::parse(all.json);
  ASSERT_EQ(j.size(), 8u);
  EXPECT_EQ(j[0]["name"], "Ann Bauer");
  EXPECT_EQ(j[1]["addr"], "p9@example.org");
  EXPECT_EQ(j[7]["addr"], "p3@example.org");
  // "_" is removed too, so it matches no single character.
  EXPECT_EQ(suggest("p_@example"), (Answer{true, "[]"}));
  // A character of two bytes passes the length test.
  from(1, "Ém", "em@example.org", 1);
  EXPECT_EQ(suggest("É"), (Answer{true, R"([{"name":"Ém","addr":"em@example.org"}])"}));

  // A session sees its own accounts' senders only.
  const std::vector<ContactRow> home = suggest_contacts_in_scope(state().main_db, Scope::only({2}), "example");
  EXPECT_EQ(home, (std::vector<ContactRow>{{"Ann Bauer", "ann@example.org"}}));
  EXPECT_TRUE(suggest_contacts_in_scope(state().main_db, Scope::only({}), "example").empty());
}

TEST_F(Contacts, SameAnswersAsGroupingEveryMessage) {
  const std::int64_t inbox3 = add_folder(3, "INBOX", "inbox");
  // Addresses in several letter cases, under names that differ from message to message, in three
  // accounts; which case a suggestion shows depends on which message comes first.
  from(2, "Ann", "ann@example.org", 2);
  from(1, "Ann", "Ann@Example.org", 3);
  from(1, "Ann", "ANN@example.org", 1);
  from(2, "Annie", "ann@EXAMPLE.org", 1);
  from(1, "Bob", "bob@x.org", 2);
  from(2, "Robert", "Bob@x.org", 1);
  from(1, "Bob B", "bob@x.org", 1);
  from(1, "", "anon@x.org", 2);
  from(2, "Carol", "CAROL@x.org", 2);
  from(2, "Carol Z", "carol@x.org", 1);
  from(1, "No address", "", 4);
  from(1, "Émile", "emile@x.org", 1);
  for (int i = 0; i < 12; ++i) {
    // Ties in count, more matches than are answered.
    from(1 + i % 2, "Person " + std::to_string(i), "p" + std::to_string(i) + "@x.org", 1 + i % 3);
  }
  from(3, "Dan", "dan@Example.org", 1, inbox3);
  from(3, "Ann", "aNN@example.org", 1, inbox3);
  expect_same_as_grouped_messages("stored");
  // Account 1 holds "Ann" in two letter cases: the first message's wins, not the smaller text.
  EXPECT_EQ(suggest_contacts_in_scope(state().main_db, Scope::only({1}), "ann@"),
            (std::vector<ContactRow>{{"Ann", "Ann@Example.org"}}));

  // Every kind of change to the senders of stored messages.
  run_sql(
      "DELETE FROM messages WHERE from_addr = 'Ann@Example.org' AND id = (SELECT MIN(id) FROM messages "
      "WHERE from_addr = 'Ann@Example.org')");
  run_sql("UPDATE messages SET account_id = 3 WHERE from_addr = 'bob@x.org' AND from_name = 'Bob'");
  run_sql("UPDATE messages SET from_addr = 'Carol@X.org' WHERE from_name = 'Carol Z'");
  run_sql("UPDATE messages SET from_name = 'Zed' WHERE from_addr = 'p4@x.org'");
  run_sql("UPDATE messages SET seen = 1, from_name = from_name WHERE from_addr LIKE 'p%'");
  expect_same_as_grouped_messages("changed");

  run_sql("DELETE FROM messages WHERE account_id = 2");
  expect_same_as_grouped_messages("account 2 emptied");
  run_sql("DELETE FROM messages");
  expect_same_as_grouped_messages("emptied");
}

}  // namespace
}  // namespace qs::test
