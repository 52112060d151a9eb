// Loading the key set of a data directory against the real keyring: which directories are accepted,
// which become a new store and which stay locked, and what each leaves on disk and in the keyring.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "keyring_env.hpp"
#include "store/db.hpp"
#include "store/encryption_status.hpp"
#include "store/file_key_cache.hpp"
#include "store/key_file.hpp"
#include "store/labels.hpp"
#include "store/message_files.hpp"
#include "store/recovery_key.hpp"
#include "store/recovery_key_install.hpp"
#include "store/schema.hpp"
#include "store/store_key.hpp"
#include "store/texts.hpp"
#include "support/memory_credentials.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

std::string load_result(const fs::path& dir) {
  try {
    open_key_set(dir);
  } catch (const AppError& e) {
    return e.what();
  }
  return "(loaded)";
}

std::string file_or_none(const fs::path& p) { return read_file_if_exists(p).value_or("(none)"); }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The store key that the recovery key in the keyring opens from keys.json.
StoreKey unwrap_with_kept_recovery_key(const fs::path& dir) {
  KeyFile file = read_key_file(dir);
  std::string core = parse_recovery_key(read_secret(kRecoveryKeyUser).value());
  Bytes key = open_sealed(derive_wrapping_key(core, *decode_key_file_field(file.salt)), labels::kKeys,
                          *decode_key_file_field(file.wrapped));
  StoreKey out{};
  EXPECT_EQ(key.size(), 32u);
  std::copy_n(key.begin(), std::min<size_t>(32, key.size()), out.begin());
  return out;
}

enum class Mail { none, encrypted_db, plain_db, sealed_message, plain_message };

void put_mail(const fs::path& dir, Mail mail) {
  switch (mail) {
    case Mail::none: break;
    case Mail::encrypted_db:  // an encrypted database starts with random bytes, not the SQLite header
      write_file_atomic(dir / "quillstork.db", std::string(4096, '\x5a'));
      break;
    case Mail::plain_db:
      write_file_atomic(dir / "quillstork.db", std::string("SQLite format 3") + std::string(4081, '\0'));
      break;
    case Mail::sealed_message: write_file_atomic(dir / "mail" / "3" / "042" / "42.qsx", std::string(40, 'q')); break;
    case Mail::plain_message:
      write_file_atomic(dir / "mail" / "3" / "042" / "42.eml", std::string("Subject: hi\r\n\r\nhi"));
      break;
  }
}

TEST(StoredMail, WhatCountsAsMail) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool has_stored_mail;       // something a new start would set aside
    bool holds_encrypted_mail;  // something only a store key opens
  } cases[] = {
      {"empty", [](const fs::path&) {}, false, false},
      {"only store.json and keys.json",
       [](const fs::path& d) {
         write_file_atomic(d / "store.json", std::string_view("{}"));
         write_file_atomic(d / "keys.json", std::string_view("{}"));
       },
       false, false},
      {"encrypted database", [](const fs::path& d) { put_mail(d, Mail::encrypted_db); }, true, true},
      {"plain database of an older store", [](const fs::path& d) { put_mail(d, Mail::plain_db); }, true, false},
      {"database shorter than its header",
       [](const fs::path& d) { write_file_atomic(d / "quillstork.db", std::string_view("SQLite")); }, true, true},
      {"empty mail folder", [](const fs::path& d) { fs::create_directory(d / "mail"); }, true, false},
      {"plain message files only", [](const fs::path& d) { put_mail(d, Mail::plain_message); }, true, false},
      {"a sealed message file", [](const fs::path& d) { put_mail(d, Mail::sealed_message); }, true, true},
      {"a half-written message file",
       [](const fs::path& d) {
         create_private_dirs(d / "mail" / "3" / "042");
         write_file_plain(d / "mail" / "3" / "042" / "42.tmp", "x");
       },
       true, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    c.make(dir.path());
    EXPECT_EQ(has_stored_mail(dir.path()), c.has_stored_mail) << c.name;
    EXPECT_EQ(holds_encrypted_mail(dir.path()), c.holds_encrypted_mail) << c.name;
  }
}

using KeyLoading = test::KeyringTest;

TEST_F(KeyLoading, AnEmptyDirectoryBecomesANewStore) {
  const fs::path dir = this->dir() / "Quillstork";
  ASSERT_EQ(load_result(dir), "(loaded)");

  std::optional<std::string> key_text = read_secret(kStoreKeyUser);
  ASSERT_TRUE(key_text);
  EXPECT_EQ(key_text->size(), 44u);
  std::optional<StoreKey> key = read_store_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(read_file(dir / "store.json"), "{\n  \"version\": 1,\n  \"check\": \"" + key_check_value(*key) + "\"\n}");
  EXPECT_FALSE(read_key_file(dir).saved);
  EXPECT_EQ(read_secret(kRecoveryKeyUser).value_or("").size(), 34u);
  EXPECT_EQ(unwrap_with_kept_recovery_key(dir), *key);
  EXPECT_EQ(file_key_for(dir)->raw, *key);
  EXPECT_EQ(read_encryption_status(), "on");

  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "store.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "keys.json"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "store.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / "keys.tmp"));

  // Other tools see the entry under the test service.
  FILE* p = ::popen("secret-tool lookup service Quillstork-test user store-key", "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(buf, n), *key_text);
}

TEST_F(KeyLoading, DecisionTable) {
  enum class Key { owner, other, none };
  enum class Outcome { accept, new_store_kept_key, new_store_new_key, locked };
  struct Case {
    const char* name;
    Key key;
    bool check;
    Mail mail;
    Outcome outcome;
    std::string_view sentence;
  } cases[] = {
      {"owner key, check, mail", Key::owner, true, Mail::encrypted_db, Outcome::accept, {}},
      {"other key, check, mail", Key::other, true, Mail::encrypted_db, Outcome::locked, store_texts::kKeyMismatch},
      {"other key, check, no mail", Key::other, true, Mail::none, Outcome::new_store_kept_key, {}},
      {"other key, check, plain old database", Key::other, true, Mail::plain_db, Outcome::new_store_kept_key, {}},
      {"key, no check, no mail", Key::owner, false, Mail::none, Outcome::new_store_kept_key, {}},
      {"key, no check, mail", Key::owner, false, Mail::encrypted_db, Outcome::locked, store_texts::kStoreCheckMissing},
      {"no key, check, mail", Key::none, true, Mail::encrypted_db, Outcome::locked, store_texts::kKeyMissing},
      {"no key, check, sealed message file", Key::none, true, Mail::sealed_message, Outcome::locked,
       store_texts::kKeyMissing},
      {"no key, check, no mail", Key::none, true, Mail::none, Outcome::new_store_new_key, {}},
      {"no key, check, only plain message files", Key::none, true, Mail::plain_message, Outcome::new_store_new_key, {}},
      {"no key, no check, no mail", Key::none, false, Mail::none, Outcome::new_store_new_key, {}},
      {"no key, no check, plain old database", Key::none, false, Mail::plain_db, Outcome::new_store_new_key, {}},
      {"no key, no check, sealed message file", Key::none, false, Mail::sealed_message, Outcome::locked,
       store_texts::kKeyMissing},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = this->dir() / std::to_string(i++);
    delete_key_credential(kStoreKeyUser);
    ASSERT_EQ(load_result(dir), "(loaded)");  // an owned store to start from
    const StoreKey owner = read_store_key().value();
    if (c.key == Key::other) save_store_key(random_array<32>());
    if (c.key == Key::none) delete_key_credential(kStoreKeyUser);
    if (!c.check) fs::remove(dir / "store.json");
    put_mail(dir, c.mail);
    set_encryption_status("");

    const std::optional<StoreKey> key_before = read_store_key();
    const std::string meta_before = file_or_none(dir / "store.json");
    const std::string keys_before = file_or_none(dir / "keys.json");
    const std::optional<std::string> recovery_before = read_secret(kRecoveryKeyUser);

    std::string result = load_result(dir);
    if (c.outcome == Outcome::locked) {
      EXPECT_EQ(result, c.sentence);
      EXPECT_EQ(read_encryption_status(), "off: " + std::string(c.sentence));
      EXPECT_EQ(read_store_key(), key_before);
      EXPECT_EQ(file_or_none(dir / "store.json"), meta_before);
      EXPECT_EQ(file_or_none(dir / "keys.json"), keys_before);
      EXPECT_EQ(read_secret(kRecoveryKeyUser), recovery_before);
      try {
        file_key_for(dir);
        ADD_FAILURE() << "the key set of a locked store was handed out";
      } catch (const AppError& e) {
        EXPECT_EQ(e.what(), c.sentence);
      }
      continue;
    }
    ASSERT_EQ(result, "(loaded)");
    EXPECT_EQ(read_encryption_status(), "on");
    const StoreKey key = read_store_key().value();
    EXPECT_EQ(file_key_for(dir)->raw, key);
    EXPECT_EQ(read_store_meta(read_file(dir / "store.json")).check, key_check_value(key));
    EXPECT_EQ(unwrap_with_kept_recovery_key(dir), key);
    switch (c.outcome) {
      case Outcome::accept:
        EXPECT_EQ(key, owner);
        EXPECT_EQ(file_or_none(dir / "store.json"), meta_before);
        EXPECT_EQ(file_or_none(dir / "keys.json"), keys_before);
        EXPECT_EQ(read_secret(kRecoveryKeyUser), recovery_before);
        break;
      case Outcome::new_store_kept_key:
        EXPECT_EQ(key, key_before.value());
        EXPECT_NE(file_or_none(dir / "keys.json"), keys_before);
        EXPECT_NE(read_secret(kRecoveryKeyUser), recovery_before);
        EXPECT_FALSE(read_key_file(dir).saved);
        break;
      case Outcome::new_store_new_key:
        EXPECT_NE(key, owner);
        EXPECT_NE(file_or_none(dir / "keys.json"), keys_before);
        EXPECT_NE(read_secret(kRecoveryKeyUser), recovery_before);
        break;
      case Outcome::locked: break;
    }
  }
}

TEST_F(KeyLoading, AMissingKeyFileIsMadeAgainWithANewRecoveryKey) {
  ASSERT_EQ(load_result(dir()), "(loaded)");
  mark_key_file_saved(dir());
  const std::string old_recovery = read_secret(kRecoveryKeyUser).value();
  const StoreKey key = read_store_key().value();
  fs::remove(dir() / "keys.json");

  ASSERT_EQ(load_result(dir()), "(loaded)");
  EXPECT_EQ(read_store_key(), key);
  EXPECT_FALSE(read_key_file(dir()).saved);
  EXPECT_NE(read_secret(kRecoveryKeyUser), old_recovery);
  EXPECT_EQ(unwrap_with_kept_recovery_key(dir()), key);
  KeyFile file = read_key_file(dir());
  EXPECT_THROW(open_sealed(derive_wrapping_key(parse_recovery_key(old_recovery), *decode_key_file_field(file.salt)),
                           labels::kKeys, *decode_key_file_field(file.wrapped)),
               AppError);
}

TEST_F(KeyLoading, DamagedRecordsLockTheStoreWithTheirSentence) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string sentence;
  } cases[] = {
      {"store.json not JSON", [](const fs::path& d) { write_file_atomic(d / "store.json", std::string_view("{")); },
       std::string(store_texts::kStoreJsonDamaged)},
      {"store.json a folder",
       [](const fs::path& d) {
         fs::remove(d / "store.json");
         fs::create_directory(d / "store.json");
       },
       "Is a directory (os error 21)"},
      {"store key not base64", [](const fs::path&) { save_credential(kStoreKeyUser, "not a key"); },
       std::string(store_texts::kStoreKeyDamaged)},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = this->dir() / std::to_string(i++);
    ASSERT_EQ(load_result(dir), "(loaded)");
    put_mail(dir, Mail::encrypted_db);
    c.damage(dir);
    EXPECT_EQ(load_result(dir), c.sentence);
    EXPECT_EQ(read_encryption_status(), "off: " + c.sentence);
    EXPECT_TRUE(fs::exists(dir / "keys.json"));
  }
}

TEST_F(KeyLoading, KeyringThatRefusesOrForgetsTheNewKey) {
  test::ScopedMemoryCredentials memory;
  memory.store().fail_writes = "Platform secure storage failure: refused";
  EXPECT_EQ(load_result(dir() / "a"),
            "could not save Quillstork's key in the system keyring: Platform secure storage failure: refused");
  EXPECT_FALSE(fs::exists(dir() / "a" / "store.json"));

  memory.store().fail_writes.reset();
  memory.store().drop_writes = true;
  EXPECT_EQ(load_result(dir() / "b"), store_texts::kKeyNotKept);
  EXPECT_EQ(read_encryption_status(), "off: " + std::string(store_texts::kKeyNotKept));
  EXPECT_FALSE(fs::exists(dir() / "b" / "store.json"));
}

TEST_F(KeyLoading, AFailedLoadIsAnsweredFromTheCacheUntilALoadSucceeds) {
  ASSERT_EQ(load_result(dir()), "(loaded)");
  const StoreKey key = read_store_key().value();
  put_mail(dir(), Mail::encrypted_db);
  delete_key_credential(kStoreKeyUser);
  ASSERT_EQ(load_result(dir()), store_texts::kKeyMissing);

  // The key comes back, but nothing loads again on its own.
  save_store_key(key);
  for (int i = 0; i < 2; ++i) {
    try {
      file_key_for(dir());
      ADD_FAILURE() << "a cached failure was not answered";
    } catch (const AppError& e) {
      EXPECT_EQ(e.what(), store_texts::kKeyMissing);
    }
  }
  ASSERT_EQ(load_result(dir()), "(loaded)");
  std::shared_ptr<const StoreKeys> held = file_key_for(dir());
  EXPECT_EQ(held->raw, key);

  // A replaced entry leaves a holder's key set intact.
  delete_key_credential(kStoreKeyUser);
  ASSERT_EQ(load_result(dir()), store_texts::kKeyMissing);
  EXPECT_EQ(held->raw, key);
  Bytes sealed = seal_bytes(held->sealing, labels::kFile, std::string_view("still usable"));
  EXPECT_EQ(open_sealed(held->sealing, labels::kFile, sealed).size(), 12u);
}

TEST_F(KeyLoading, FirstUseLoadsOnceEvenWhenManyThreadsAskAtOnce) {
  const fs::path dir = this->dir() / "fresh";
  std::vector<std::shared_ptr<const StoreKeys>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = file_key_for(dir); });
  }
  for (auto& t : threads) t.join();
  const StoreKey key = read_store_key().value();
  for (const auto& k : got) {
    ASSERT_TRUE(k);
    EXPECT_EQ(k.get(), got[0].get());
    EXPECT_EQ(k->raw, key);
  }
  EXPECT_EQ(read_store_meta(read_file(dir / "store.json")).check, key_check_value(key));
}

TEST_F(KeyLoading, SealedFilesUseTheDirectorysKeyAndTheFileLabel) {
  const fs::path staged = dir() / "staging" / "upload.bin";
  write_sealed_file(dir(), staged, "attachment bytes");
  EXPECT_EQ(mode_of(staged), 0600u);
  Bytes raw = read_file_bytes(staged);
  EXPECT_EQ(raw.size(), 16u + 32u);
  EXPECT_EQ(read_sealed_file(dir(), staged),
            Bytes(std::string_view("attachment bytes").begin(), std::string_view("attachment bytes").end()));
  EXPECT_EQ(open_sealed(file_key_for(dir())->sealing, labels::kFile, raw).size(), 16u);

  // Without a key set nothing is written.
  const fs::path locked = dir() / "locked";
  ASSERT_EQ(load_result(locked), "(loaded)");
  put_mail(locked, Mail::encrypted_db);
  delete_key_credential(kStoreKeyUser);
  ASSERT_EQ(load_result(locked), store_texts::kKeyMissing);
  EXPECT_THROW(write_sealed_file(locked, locked / "x.bin", "x"), AppError);
  EXPECT_FALSE(fs::exists(locked / "x.bin"));
}

// A lost store.json with the key still in the keyring: the key proves itself on the mail (the
// database, or a sealed message file when there is no database) and the check is written again.
// A key that reads neither leaves the store locked.
TEST_F(KeyLoading, ALostStoreCheckIsWrittenAgainWhenTheKeptKeyReadsTheMail) {
  enum class Proof { database, message_file, neither };
  const struct Case {
    const char* name;
    Proof proof;
  } cases[] = {{"encrypted database", Proof::database},
               {"sealed message file only", Proof::message_file},
               {"a database the key does not read", Proof::neither}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = this->dir() / std::to_string(i++);
    delete_key_credential(kStoreKeyUser);
    ASSERT_EQ(load_result(dir), "(loaded)");
    if (c.proof == Proof::database) {
      Db db = open_database(dir / "quillstork.db", kWorkerCacheKib);
      apply_schema(db);
    } else if (c.proof == Proof::message_file) {
      write_raw_message(dir, 3, 42, "Subject: kept\r\n\r\nbody");
    } else {
      put_mail(dir, Mail::encrypted_db);
    }
    const std::string store_json = read_file(dir / "store.json");
    const std::string keys_json = read_file(dir / "keys.json");
    fs::remove(dir / "store.json");

    std::string result = load_result(dir);
    if (c.proof == Proof::neither) {
      EXPECT_EQ(result, store_texts::kStoreCheckMissing);
      EXPECT_FALSE(fs::exists(dir / "store.json"));
    } else {
      EXPECT_EQ(result, "(loaded)");
      EXPECT_EQ(file_or_none(dir / "store.json"), store_json);
      EXPECT_EQ(mode_of(dir / "store.json"), 0600u);
    }
    EXPECT_EQ(read_file(dir / "keys.json"), keys_json);
  }
}

// A crash after "recovery-key" was saved but before the new keys.json was renamed into place: the
// key the user is shown must be the one that opens keys.json, so keys.json is made again for it.
TEST_F(KeyLoading, KeysJsonIsMadeAgainForTheRecoveryKeyTheUserIsShown) {
  ASSERT_EQ(load_result(dir()), "(loaded)");
  mark_key_file_saved(dir());
  const StoreKey key = read_store_key().value();
  const std::string old_keys_json = read_file(dir() / "keys.json");
  const std::string shown = new_recovery_key();
  save_credential(kRecoveryKeyUser, shown);  // the new entry; keys.json still wraps under the old key

  ASSERT_EQ(load_result(dir()), "(loaded)");
  EXPECT_EQ(read_secret(kRecoveryKeyUser), shown);
  EXPECT_NE(read_file(dir() / "keys.json"), old_keys_json);
  EXPECT_EQ(unwrap_with_kept_recovery_key(dir()), key);
  EXPECT_FALSE(read_key_file(dir()).saved);
  EXPECT_FALSE(fs::exists(dir() / "keys.tmp"));

  // When they agree, nothing is written.
  mark_key_file_saved(dir());
  const std::string agreed = read_file(dir() / "keys.json");
  ASSERT_EQ(load_result(dir()), "(loaded)");
  EXPECT_EQ(read_file(dir() / "keys.json"), agreed);

  // A damaged keys.json does not open either.
  write_file_atomic(dir() / "keys.json", std::string_view("{"));
  ASSERT_EQ(load_result(dir()), "(loaded)");
  EXPECT_EQ(unwrap_with_kept_recovery_key(dir()), key);
}

}  // namespace
}  // namespace qs
