// The locked store through the commands of the unlock window: the unlock window instead of the main
// window, unlocking with the recovery key (the start routine then runs on the event loop and the
// unlock window goes), starting again, and the recovery key pane once the program runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "host_fixture.hpp"
#include "store/texts.hpp"
#include "util/json_write.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

class LockedStore : public HostTest {
 protected:
  // A store made by a first run, whose store key has since left the keyring; answers the
  // recovery key the first run made.
  std::string lock_store() {
    {
      HeadlessHost first(dir());
      EXPECT_FALSE(first.setup_error());
    }
    std::optional<std::string> recovery = read_secret(kRecoveryKeyUser);
    EXPECT_TRUE(recovery);
    delete_key_credential(kStoreKeyUser);
    return recovery.value_or("");
  }
};

std::string lower_with_blanks(std::string key) {
  for (char& c : key) {
    if (c == '-') c = ' ';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

TEST_F(LockedStore, UnlockWithTheRecoveryKeyStartsTheProgram) {
  std::string recovery = lock_store();
  HeadlessHost& h = start();
  auto unlock = h.shell().window("unlock");
  ASSERT_TRUE(unlock);
  EXPECT_EQ(unlock->spec.url, "index.html?view=unlock");
  EXPECT_EQ(std::pair(unlock->spec.width, unlock->spec.height), std::pair(560, 620));
  EXPECT_FALSE(unlock->spec.resizable);
  EXPECT_TRUE(unlock->spec.centred);
  EXPECT_FALSE(h.shell().has_window("main"));
  EXPECT_EQ(h.call("unlock_state", "{}", "unlock"), (Answer{true, R"({"has_data":true,"state":"unlock"})"}));
  EXPECT_FALSE(h.call("get_accounts", "{}", "unlock").ok);

  EXPECT_EQ(h.call("unlock_store", R"({"code": "ABCD"})", "unlock"),
            (Answer{false, json::json_string(store_texts::kRecoveryLength)}));
  EXPECT_TRUE(h.shell().has_window("unlock"));

  EXPECT_EQ(h.call("unlock_store", nlohmann::json{{"code", lower_with_blanks(recovery)}}.dump(), "unlock"),
            (Answer{true, "null"}));
  EXPECT_FALSE(h.shell().has_window("unlock"));
  EXPECT_EQ(h.shell().window("unlock")->ops, std::vector<std::string>{"destroy"});
  EXPECT_TRUE(h.shell().has_window("main"));
  EXPECT_EQ(h.call("get_accounts"), (Answer{true, "[]"}));

  EXPECT_EQ(h.call("unlock_store", nlohmann::json{{"code", recovery}}.dump()),
            (Answer{false, json::json_string(store_texts::kAlreadyOpen)}));
  EXPECT_EQ(h.call("start_again"), (Answer{false, json::json_string(store_texts::kAlreadyOpen)}));
}

TEST_F(LockedStore, StartAgainSetsTheLockedMailAside) {
  lock_store();
  HeadlessHost& h = start();
  ASSERT_TRUE(h.shell().has_window("unlock"));
  Answer a = h.call("start_again", "{}", "unlock");
  ASSERT_TRUE(a.ok) << a.json;
  std::string folder = nlohmann::json::parse(a.json).get<std::string>();
  EXPECT_EQ(folder.rfind("Locked mail, set aside ", 0), 0u) << folder;
  EXPECT_TRUE(fs::exists(dir() / folder / "quillstork.db"));
  EXPECT_FALSE(h.shell().has_window("unlock"));
  EXPECT_TRUE(h.shell().has_window("main"));
  EXPECT_EQ(h.call("recovery_status"), (Answer{true, R"({"exists":true,"saved":false,"status":"on"})"}));
}

class RecoveryKey : public HostTest {};

// Under the test switch the user's confirmation is skipped; the key comes from the keyring.
TEST_F(RecoveryKey, ShowAndReplace) {
  HeadlessHost& h = start();
  std::string kept = read_secret(kRecoveryKeyUser).value_or("(none)");
  EXPECT_EQ(h.call("recovery_show"), (Answer{true, json::json_string(kept)}));
  ASSERT_EQ(h.call("recovery_saved"), (Answer{true, "null"}));

  Answer fresh = h.call("recovery_new");
  ASSERT_TRUE(fresh.ok) << fresh.json;
  std::string made = nlohmann::json::parse(fresh.json).get<std::string>();
  EXPECT_NE(made, kept);
  EXPECT_EQ(made.size(), 34u);  // seven groups of four with six dashes
  EXPECT_EQ(h.call("recovery_show"), (Answer{true, json::json_string(made)}));
  EXPECT_EQ(h.call("recovery_status"), (Answer{true, R"({"exists":true,"saved":false,"status":"on"})"}));
}

}  // namespace
}  // namespace qs::test
