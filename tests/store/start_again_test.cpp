// Starting again with a new store: what moves aside, what stays, what the keyring forgets, and the
// new store that follows.
#include "store/start_again.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "platform/credentials.hpp"
#include "store/encryption_status.hpp"
#include "store/key_file.hpp"
#include "store/locked_store_fixture.hpp"
#include "store/texts.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using test::sentence_of;

class StartAgain : public test::LockedStoreTest {
 protected:
  void TearDown() override {
    for (const char* user : {"account-1", "account-22"}) {
      try {
        credential_store().remove(user);
      } catch (const std::exception&) {
      }
    }
    LockedStoreTest::TearDown();
  }
};

TEST(AsideFolderName, LocalDateAndTimeWithoutSeparatorsInTheTime) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 15;
  t.tm_sec = 3;
  EXPECT_EQ(aside_folder_name(t), "Locked mail, set aside 2025-03-07 141503");
}

TEST_F(StartAgain, SetsTheLockedStoreAsideAndMakesANewOne) {
  write_file_atomic(dir() / "mail" / "1" / "001" / "1.qsx", std::string_view("sealed"));
  write_file_atomic(dir() / "remote" / "cert.der", std::string_view("cert"));
  write_file_atomic(dir() / "staging" / "upload.qsx", std::string_view("staged"));
  write_file_atomic(dir() / "Locked mail, set aside 2001-01-01 000000" / "keys.json", std::string_view("older"));
  credential_store().write("account-1", "password one");
  credential_store().write("account-22", "password two");
  const std::string old_keys_json = read_file(dir() / "keys.json");
  lose_store_key();

  const std::string name = start_again(dir(), false, counting_start());

  EXPECT_TRUE(std::regex_match(name, std::regex("Locked mail, set aside \\d{4}-\\d\\d-\\d\\d \\d{6}"))) << name;
  const fs::path aside = dir() / name;
  for (const char* item : {"quillstork.db", "mail", "remote", "store.json", "keys.json"}) {
    EXPECT_TRUE(fs::exists(aside / item)) << item;
  }
  EXPECT_EQ(read_file(aside / "keys.json"), old_keys_json);
  EXPECT_TRUE(fs::exists(aside / "mail" / "1" / "001" / "1.qsx"));
  EXPECT_TRUE(fs::exists(dir() / "staging" / "upload.qsx"));
  EXPECT_EQ(read_file(dir() / "Locked mail, set aside 2001-01-01 000000" / "keys.json"), "older");
  EXPECT_FALSE(fs::exists(dir() / "quillstork.db"));
  EXPECT_FALSE(fs::exists(dir() / "mail"));

  // A new store: new key and check, a new recovery key not yet saved, the old passwords gone.
  const std::optional<StoreKey> key = read_store_key();
  ASSERT_TRUE(key);
  EXPECT_NE(*key, store_key_);
  EXPECT_EQ(file_key_for(dir())->raw, *key);
  EXPECT_FALSE(read_key_file(dir()).saved);
  EXPECT_NE(read_file(dir() / "keys.json"), old_keys_json);
  const std::optional<std::string> recovery = read_secret(kRecoveryKeyUser);
  ASSERT_TRUE(recovery);
  EXPECT_NE(*recovery, recovery_key_);
  EXPECT_EQ(credential_store().read("account-1"), std::nullopt);
  EXPECT_EQ(credential_store().read("account-22"), std::nullopt);
  EXPECT_EQ(read_encryption_status(), "on");
  EXPECT_EQ(starts_, 1);
}

TEST_F(StartAgain, MovesOnlyWhatIsThere) {
  fs::remove(dir() / "keys.json");
  lose_store_key();
  const std::string name = start_again(dir(), false, counting_start());
  std::set<std::string> moved;
  for (const auto& entry : fs::directory_iterator(dir() / name)) moved.insert(entry.path().filename().string());
  EXPECT_EQ(moved, (std::set<std::string>{"quillstork.db", "store.json"}));
}

TEST_F(StartAgain, NeverMovesIntoTheFolderOfAnEarlierRun) {
  // Folders of "earlier runs" for this second and the next ones.
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 3; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    write_file_atomic(dir() / aside_folder_name(local) / "quillstork.db", std::string_view("earlier run"));
  }
  lose_store_key();
  const std::string name = start_again(dir(), false, counting_start());
  EXPECT_TRUE(name.ends_with(" (2)")) << name;
  EXPECT_TRUE(fs::exists(dir() / name / "quillstork.db"));
  for (std::time_t t = now; t < now + 3; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(read_file(dir() / aside_folder_name(local) / "quillstork.db"), "earlier run");
  }
}

TEST_F(StartAgain, RefusedOnceTheProgramHasStarted) {
  EXPECT_EQ(sentence_of([&] { start_again(dir(), true, counting_start()); }), store_texts::kAlreadyOpen);
  EXPECT_TRUE(fs::exists(dir() / "quillstork.db"));
  EXPECT_EQ(read_store_key(), store_key_);
  EXPECT_EQ(starts_, 0);
}

TEST_F(StartAgain, AFailedStartIsAnsweredAfterTheNewStoreIsMade) {
  lose_store_key();
  start_error_ = "the event loop has ended";
  EXPECT_EQ(sentence_of([&] { start_again(dir(), false, counting_start()); }), *start_error_);
  EXPECT_TRUE(read_store_key().has_value());
  EXPECT_TRUE(fs::exists(dir() / "keys.json"));
}

}  // namespace
}  // namespace qs
