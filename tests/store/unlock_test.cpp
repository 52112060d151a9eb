// Unlocking a locked store with the recovery key against the real keyring: every way a typed key or
// the key files can be wrong, what a good key restores, and the hand-over to the start routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "store/encrypt_db.hpp"
#include "store/encryption_status.hpp"
#include "store/key_file.hpp"
#include "store/labels.hpp"
#include "store/locked_store_fixture.hpp"
#include "store/message_files.hpp"
#include "store/recovery_key.hpp"
#include "store/start_again.hpp"
#include "store/texts.hpp"
#include "store/unlock_state.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

using Unlock = test::LockedStoreTest;
using test::sentence_of;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// keys.json sealing `content` (any length) under `recovery_key`.
void write_key_file_holding(const fs::path& dir, std::string_view recovery_key, std::string_view content) {
  std::string core = parse_recovery_key(recovery_key);
  auto salt = random_array<16>();
  Bytes sealed = seal_bytes(derive_wrapping_key(core, salt), labels::kKeys, content);
  KeyFile file;
  file.salt = to_hex(salt.data(), salt.size());
  file.wrapped = to_hex(sealed.data(), sealed.size());
  save_key_file(dir, file);
}

TEST_F(Unlock, AnyTypedFormOfTheKeyRestoresTheSameStoreKey) {
  const std::string spaced = [&] {
    std::string s = lower(recovery_key_);
    std::replace(s.begin(), s.end(), '-', ' ');
    return s;
  }();
  std::string bare = recovery_key_;
  bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
  const std::string lines = recovery_key_.substr(0, 14) + "\n" + recovery_key_.substr(15) + "\r\n";

  for (const std::string& typed : {spaced, bare, lines, recovery_key_}) {
    SCOPED_TRACE(typed);
    lose_store_key();
    save_credential(kRecoveryKeyUser, "stale");
    set_encryption_status("off: locked");
    int before = starts_;

    unlock_store(dir(), typed, false, counting_start());

    EXPECT_EQ(read_store_key(), store_key_);
    EXPECT_EQ(read_secret(kRecoveryKeyUser), recovery_key_);  // canonical form, whatever was typed
    EXPECT_EQ(file_key_for(dir())->raw, store_key_);
    EXPECT_EQ(read_encryption_status(), "on");
    EXPECT_FALSE(read_key_file(dir()).saved);  // keys.json is not rewritten
    EXPECT_EQ(starts_, before + 1);
  }
  // The restored key opens the database the store already had.
  Db db = open_database(db_path(), kWorkerCacheKib);
  Stmt st = db.prepare("SELECT count(*) FROM settings");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_i64(0), 2);
}

TEST_F(Unlock, EveryRefusalLeavesKeyringAndFilesAlone) {
  std::string one_changed = recovery_key_;
  one_changed[0] = one_changed[0] == 'A' ? 'B' : 'A';
  const std::string other_store_key = new_recovery_key();
  const std::string valid_27 = recovery_key_.substr(0, recovery_key_.size() - 1);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string typed;
    std::string sentence;
  } cases[] = {
      {"a letter outside the alphabet", {}, "U" + recovery_key_.substr(1), std::string(store_texts::kRecoveryTypo)},
      {"a non-ASCII letter and a short key",
       {},
       "\xc3\xa4"
       "ABC",
       std::string(store_texts::kRecoveryTypo)},
      {"one character changed", {}, one_changed, std::string(store_texts::kRecoveryTypo)},
      {"27 characters", {}, valid_27, std::string(store_texts::kRecoveryLength)},
      {"the key of another store", {}, other_store_key, std::string(store_texts::kNotThisMail)},
      {"keys.json missing", [](const fs::path& d) { fs::remove(d / "keys.json"); }, recovery_key_,
       std::string(store_texts::kNoKeyFile)},
      {"keys.json missing, key mistyped", [](const fs::path& d) { fs::remove(d / "keys.json"); }, valid_27,
       std::string(store_texts::kRecoveryLength)},
      {"keys.json not JSON", [](const fs::path& d) { write_file_atomic(d / "keys.json", std::string_view("{")); },
       recovery_key_, std::string(store_texts::kKeyFileDamaged)},
      {"salt of odd length",
       [](const fs::path& d) {
         KeyFile f = read_key_file(d);
         f.salt.pop_back();
         save_key_file(d, f);
       },
       recovery_key_, std::string(store_texts::kKeyFileDamaged)},
      {"wrapped holds a non-hex digit",
       [](const fs::path& d) {
         KeyFile f = read_key_file(d);
         f.wrapped[0] = 'g';
         save_key_file(d, f);
       },
       recovery_key_, std::string(store_texts::kKeyFileDamaged)},
      {"wrapped opens to 31 bytes",
       [this](const fs::path& d) { write_key_file_holding(d, recovery_key_, std::string(31, 'k')); }, recovery_key_,
       std::string(store_texts::kKeyFileDamaged)},
      {"wrapped opens to 33 bytes",
       [this](const fs::path& d) { write_key_file_holding(d, recovery_key_, std::string(33, 'k')); }, recovery_key_,
       std::string(store_texts::kKeyFileDamaged)},
      {"keys.json of another store key under this recovery key",
       [this](const fs::path& d) { write_key_file(d, random_array<32>(), recovery_key_); }, recovery_key_,
       std::string(store_texts::kNotThisMail)},
      {"store.json damaged", [](const fs::path& d) { write_file_atomic(d / "store.json", std::string_view("[]")); },
       recovery_key_, std::string(store_texts::kStoreJsonDamaged)},
      {"store.json missing, keys.json of another store key under this recovery key",
       [this](const fs::path& d) {
         fs::remove(d / "store.json");
         write_key_file(d, random_array<32>(), recovery_key_);
       },
       recovery_key_, std::string(store_texts::kNotThisMail)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lose_store_key();
    const std::string keys_json = read_file(dir() / "keys.json");
    const std::string store_json = read_file(dir() / "store.json");
    if (c.damage) c.damage(dir());
    const std::optional<std::string> keys_after_damage = read_file_if_exists(dir() / "keys.json");
    int before = starts_;

    EXPECT_EQ(sentence_of([&] { unlock_store(dir(), c.typed, false, counting_start()); }), c.sentence);

    EXPECT_EQ(read_store_key(), std::nullopt);
    EXPECT_EQ(read_secret(kRecoveryKeyUser), recovery_key_);
    EXPECT_EQ(read_file_if_exists(dir() / "keys.json"), keys_after_damage);
    EXPECT_EQ(starts_, before);
    EXPECT_EQ(sentence_of([&] { file_key_for(dir()); }), store_texts::kKeyMissing);
    write_file_atomic(dir() / "keys.json", keys_json);
    write_file_atomic(dir() / "store.json", store_json);
  }
}

TEST_F(Unlock, RefusedOnceTheProgramHasStarted) {
  lose_store_key();
  EXPECT_EQ(sentence_of([&] { unlock_store(dir(), recovery_key_, true, counting_start()); }),
            store_texts::kAlreadyOpen);
  EXPECT_EQ(read_store_key(), std::nullopt);
  EXPECT_EQ(starts_, 0);
}

TEST_F(Unlock, AFailedStartIsAnsweredButTheKeyStaysRestored) {
  lose_store_key();
  start_error_ = "Quillstork cannot read its database with the key it has.";
  EXPECT_EQ(sentence_of([&] { unlock_store(dir(), recovery_key_, false, counting_start()); }), *start_error_);
  EXPECT_EQ(read_store_key(), store_key_);
  EXPECT_EQ(starts_, 1);

  // Submitting the key again repeats every step.
  start_error_.reset();
  unlock_store(dir(), recovery_key_, false, counting_start());
  EXPECT_EQ(starts_, 2);
}

TEST_F(Unlock, APlainDatabaseIsEncryptedBeforeTheStart) {
  // A store whose database file was never encrypted, though its message files are sealed.
  write_raw_message(dir(), 1, 1, "Subject: sealed\r\n\r\nbody");
  fs::remove(db_path());
  {
    Db plain = Db::open_file(db_path());
    apply_schema(plain);
    sql_execute(plain, "INSERT INTO settings(key, value) VALUES('k', 'v')");
  }
  ASSERT_TRUE(is_plain_database(db_path()));
  lose_store_key();
  set_unlock_state("unlock");

  unlock_store(dir(), recovery_key_, false, counting_start());  // answers before the job ends
  EXPECT_EQ(read_unlock_state(), "encrypting");

  for (int i = 0; i < 300 && starts_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(starts_, 1);
  EXPECT_FALSE(is_plain_database(db_path()));
  EXPECT_EQ(read_encryption_status(), "on");
  Db db = open_database(db_path(), kWorkerCacheKib);
  Stmt st = db.prepare("SELECT value FROM settings WHERE key = 'k'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "v");
}

// store.json lost: the recovery key opens keys.json, the key in it reads the database, so it is this
// store's key; store.json is written again and the program starts.
TEST_F(Unlock, ALostStoreCheckIsWrittenAgainWhenTheKeyReadsTheMail) {
  const std::string store_json = read_file(dir() / "store.json");
  fs::remove(dir() / "store.json");
  lose_store_key();

  unlock_store(dir(), recovery_key_, false, counting_start());
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(read_store_key(), store_key_);
  EXPECT_EQ(read_file(dir() / "store.json"), store_json);
  Db db = open_database(db_path(), kWorkerCacheKib);
  EXPECT_EQ(sql_execute(db, "UPDATE settings SET value = 'x' WHERE key = 'a'"), 1);
}

// The in-place encryption works on the files of the locked store: starting again would move them
// away under it (and the job would then put the old database back under a deleted key), a second
// unlock would start a second job.
TEST_F(Unlock, NeitherUnlockNorStartAgainWhileTheDatabaseIsEncrypted) {
  write_raw_message(dir(), 1, 1, "Subject: sealed\r\n\r\nbody");
  fs::remove(db_path());
  {
    Db plain = Db::open_file(db_path());
    apply_schema(plain);
  }
  lose_store_key();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> job_starts{0};
  RunStart held_start = [&]() -> std::optional<std::string> {
    ++job_starts;
    gate.wait();
    return std::nullopt;
  };
  unlock_store(dir(), recovery_key_, false, held_start);  // the job runs on until `release`
  EXPECT_TRUE(encrypt_job_running());

  EXPECT_EQ(sentence_of([&] { start_again(dir(), false, counting_start()); }), store_texts::kEncryptingNow);
  EXPECT_EQ(sentence_of([&] { unlock_store(dir(), recovery_key_, false, counting_start()); }),
            store_texts::kEncryptingNow);
  EXPECT_FALSE(spawn_encrypt_job(dir(), counting_start()));
  EXPECT_EQ(starts_, 0);
  EXPECT_TRUE(fs::exists(dir() / "store.json"));
  EXPECT_EQ(read_store_key(), store_key_);
  for (const auto& e : fs::directory_iterator(dir())) {
    EXPECT_EQ(e.path().filename().string().rfind(std::string(store_texts::kAsideFolderPrefix), 0), std::string::npos);
  }

  release.set_value();
  for (int i = 0; i < 300 && encrypt_job_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(encrypt_job_running());
  EXPECT_EQ(job_starts, 1);
  EXPECT_FALSE(is_plain_database(db_path()));

  // The window's state still says "encrypting" until the start has closed it: still refused.
  set_unlock_state(std::string(store_texts::kStateEncrypting));
  EXPECT_EQ(sentence_of([&] { start_again(dir(), false, counting_start()); }), store_texts::kEncryptingNow);
}

}  // namespace
}  // namespace qs
