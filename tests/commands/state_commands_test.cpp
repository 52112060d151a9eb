// Commands answered from the program's state: the unlock window's poll, the recovery key pane, the
// empty job slot, the draft stash, the account list and the sync indicator.
#include <gtest/gtest.h>

#include <filesystem>

#include "host_fixture.hpp"
#include "store/key_file.hpp"
#include "store/sqlite.hpp"
#include "store/texts.hpp"
#include "util/channel.hpp"
#include "util/files.hpp"
#include "util/json_write.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

class UnlockState : public HostTest {};

TEST_F(UnlockState, HasDataFollowsTheDirectoryAsItIsNow) {
  HeadlessHost& h = start(/*run_setup=*/false);
  EXPECT_EQ(h.call("unlock_state", "{}", "unlock"), (Answer{true, R"({"has_data":false,"state":""})"}));
  fs::create_directory(dir() / "mail");
  set_unlock_state("unlock");
  EXPECT_EQ(h.call("unlock_state", "{}", "unlock"), (Answer{true, R"({"has_data":true,"state":"unlock"})"}));
  fs::remove(dir() / "mail");
  write_file_atomic(dir() / "quillstork.db", "");
  set_unlock_state("failed: the disk is full");
  EXPECT_EQ(h.call("unlock_state", "{}", "unlock"),
            (Answer{true, R"({"has_data":true,"state":"failed: the disk is full"})"}));
}

class RecoveryPane : public HostTest {};

TEST_F(RecoveryPane, StatusAndMarkingSaved) {
  HeadlessHost& h = start();
  EXPECT_EQ(h.call("recovery_status"), (Answer{true, R"({"exists":true,"saved":false,"status":"on"})"}));
  set_encryption_status("encrypting 40%");
  EXPECT_EQ(h.call("recovery_status"), (Answer{true, R"({"exists":true,"saved":false,"status":"encrypting 40%"})"}));

  KeyFile before = read_key_file(dir());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(h.call("recovery_saved"), (Answer{true, "null"}));
  KeyFile after = read_key_file(dir());
  EXPECT_TRUE(after.saved);
  EXPECT_EQ(std::tie(after.version, after.salt, after.wrapped), std::tie(before.version, before.salt, before.wrapped));
  EXPECT_EQ(h.call("recovery_status"), (Answer{true, R"({"exists":true,"saved":true,"status":"encrypting 40%"})"}));
}

TEST_F(RecoveryPane, MissingOrDamagedKeyFile) {
  HeadlessHost& h = start();
  fs::remove(dir() / "keys.json");
  EXPECT_EQ(h.call("recovery_status"), (Answer{true, R"({"exists":false,"saved":false,"status":"on"})"}));
  EXPECT_EQ(h.call("recovery_saved"), (Answer{false, json::json_string(store_texts::kNoKeyFile)}));
  EXPECT_FALSE(fs::exists(dir() / "keys.json"));

  write_file_atomic(dir() / "keys.json", "{\"version\": 1}");
  EXPECT_EQ(h.call("recovery_status"), (Answer{true, R"({"exists":false,"saved":false,"status":"on"})"}));
  EXPECT_EQ(h.call("recovery_saved"), (Answer{false, json::json_string(store_texts::kKeyFileDamaged)}));
  EXPECT_EQ(read_file(dir() / "keys.json"), "{\"version\": 1}");
}

class JobSlot : public HostTest {};

// No job exists in this build, so the slot is always empty.
TEST_F(JobSlot, EmptySlotAnswers) {
  HeadlessHost& h = start();
  for (const char* c : {"job_status", "job_cancel", "job_dismiss", "job_status"})
    EXPECT_EQ(h.call(c), (Answer{true, "null"})) << c;
}

class Stash : public HostTest {};

std::string put(HeadlessHost& h, const std::string& value_json) {
  Answer a = h.call("stash_put", "{\"value\":" + value_json + "}");
  EXPECT_TRUE(a.ok) << a.json;
  return nlohmann::json::parse(a.json).get<std::string>();
}

Answer take(HeadlessHost& h, const std::string& key) {
  return h.call("stash_take", nlohmann::json{{"key", key}}.dump());
}

TEST_F(Stash, KeysAreNewUuidsGoodForOneTake) {
  HeadlessHost& h = start();
  std::string key = put(h, R"({"subject": "Hi"})");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(key[12], '4');                                          // version 4
  EXPECT_NE(std::string("89ab").find(key[16]), std::string::npos);  // RFC 4122 variant
  EXPECT_NE(put(h, "1"), key);

  EXPECT_EQ(take(h, key), (Answer{true, R"({"subject":"Hi"})"}));
  EXPECT_EQ(take(h, key), (Answer{true, "null"}));
  EXPECT_EQ(take(h, "never-given"), (Answer{true, "null"}));
  EXPECT_EQ(take(h, put(h, "null")), (Answer{true, "null"}));
}

TEST_F(Stash, ObjectsComeBackAsAMap) {
  HeadlessHost& h = start();
  std::string key = put(h, R"({"to": "a", "b": [1, 2.5, 3.0], "a": 1, "to": "last", "c": {"y": null, "x": true}})");
  EXPECT_EQ(take(h, key), (Answer{true, R"({"a":1,"b":[1,2.5,3.0],"c":{"x":true,"y":null},"to":"last"})"}));
}

// A full stash pushes out its oldest entries, never the ones stashed last.
TEST_F(Stash, FullStashDropsItsOldestEntries) {
  HeadlessHost& h = start();
  std::vector<std::string> keys;
  for (int i = 0; i < 16; ++i) keys.push_back(put(h, std::to_string(i)));
  EXPECT_EQ(take(h, keys[5]), (Answer{true, "5"}));  // 15 left: the next value pushes nothing out
  keys.push_back(put(h, "16"));
  keys.push_back(put(h, "17"));  // full again: 0 goes
  keys.push_back(put(h, "18"));  // and 1
  EXPECT_EQ(take(h, keys[0]), (Answer{true, "null"}));
  EXPECT_EQ(take(h, keys[1]), (Answer{true, "null"}));
  for (int i = 2; i < 19; ++i) {
    if (i == 5) continue;
    EXPECT_EQ(take(h, keys[static_cast<size_t>(i)]), (Answer{true, std::to_string(i)})) << i;
  }
}

class Accounts : public HostTest {};

TEST_F(Accounts, ListedInIdOrderWithoutPasswords) {
  HeadlessHost& h = start();
  EXPECT_EQ(h.call("get_accounts"), (Answer{true, "[]"}));
  {
    auto state = h.shell().app_state();
    auto db = state->main_db.lock();
    sql_execute(*db,
                "INSERT INTO accounts(id, name, email, display_name, color, auth_type, username, imap_host, "
                "imap_port, imap_security, smtp_host, smtp_port, smtp_security, accept_invalid_certs, archive) "
                "VALUES(7, 'Work \"A\"', 'ann@example.org', 'Ann', '#f26a1b', 'password', 'ann', 'imap.example.org', "
                "993, 'tls', 'smtp.example.org', 587, 'starttls', 0, 1), "
                "(3, 'Home', 'h@example.org', '', '', 'password', 'h', 'imap.h', 143, 'starttls', 'localhost', 25, "
                "'none', 1, 0)");
  }
  EXPECT_EQ(
      h.call("get_accounts"),
      (Answer{true, R"([{"id":3,"name":"Home","email":"h@example.org","display_name":"","color":"",)"
                    R"("auth_type":"password",)"
                    R"("username":"h","imap_host":"imap.h","imap_port":143,"imap_security":"starttls",)"
                    R"("smtp_host":"localhost","smtp_port":25,"smtp_security":"none","accept_invalid_certs":true,)"
                    R"("archive":false},{"id":7,"name":"Work \"A\"","email":"ann@example.org","display_name":"Ann",)"
                    R"("color":"#f26a1b","auth_type":"password","username":"ann","imap_host":"imap.example.org",)"
                    R"("imap_port":993,"imap_security":"tls","smtp_host":"smtp.example.org","smtp_port":587,)"
                    R"("smtp_security":"starttls","accept_invalid_certs":false,"archive":true}])"}));
}

class SyncIndicator : public HostTest {};

TEST_F(SyncIndicator, StatusesAndFullPassRequests) {
  HeadlessHost& h = start();
  EXPECT_EQ(h.call("get_sync_status"), (Answer{true, "[]"}));
  EXPECT_EQ(h.call("sync_now"), (Answer{true, "null"}));  // no workers: nothing to wake

  auto state = h.shell().app_state();
  {
    auto statuses = state->sync_context->statuses.lock();
    (*statuses)[4] = {{"account_id", 4}, {"state", "error"}, {"text", "Sign-in failed"}};
  }
  EXPECT_EQ(h.call("get_sync_status"), (Answer{true, R"([{"account_id":4,"state":"error","text":"Sign-in failed"}])"}));

  auto [send1, recv1] = make_channel<SyncRequest>();
  auto [send2, recv2] = make_channel<SyncRequest>();
  {
    auto workers = state->workers().lock();
    workers->emplace(1, SyncWorkerHandle{send1, std::make_shared<StopSignal>()});
    workers->emplace(2, SyncWorkerHandle{send2, std::make_shared<StopSignal>()});
  }
  EXPECT_EQ(h.call("sync_now"), (Answer{true, "null"}));
  EXPECT_EQ(recv1.try_recv(), std::optional(SyncRequest::Full));
  EXPECT_EQ(recv2.try_recv(), std::optional(SyncRequest::Full));
  EXPECT_EQ(recv1.try_recv(), std::nullopt);
  state->workers().lock()->clear();
}

}  // namespace
}  // namespace qs::test
