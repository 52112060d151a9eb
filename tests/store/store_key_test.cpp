#include "store/store_key.hpp"

#include <gtest/gtest.h>

#include "keyring_env.hpp"
#include "platform/credentials.hpp"
#include "store/texts.hpp"
#include "support/memory_credentials.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(StoreMeta, WrittenExactly) {
  EXPECT_EQ(format_store_meta(Meta{1, "0123456789abcdef0123456789abcdef"}),
            "{\n  \"version\": 1,\n  \"check\": \"0123456789abcdef0123456789abcdef\"\n}");
}

TEST(StoreMeta, ReadingIsStrict) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"as written", format_store_meta(Meta{1, "ab"}), true},
      {"white space around", "\r\n\t {\"version\": 1, \"check\": \"ab\"} \n", true},
      {"an extra member", R"({"version": 1, "check": "ab", "extra": {"a": [1, 2]}})", true},
      {"members reversed", R"({"check": "ab", "version": 7})", true},
      {"version at the u32 limit", R"({"version": 4294967295, "check": "ab"})", true},
      {"version -1", R"({"version": -1, "check": "ab"})", false},
      {"version as text", R"({"version": "1", "check": "ab"})", false},
      {"version beyond 32 bits", R"({"version": 4294967296, "check": "ab"})", false},
      {"version with a fraction", R"({"version": 1.5, "check": "ab"})", false},
      {"check missing", R"({"version": 1})", false},
      {"check given twice", R"({"version": 1, "check": "ab", "check": "ab"})", false},
      {"check not a string", R"({"version": 1, "check": 12})", false},
      {"text after the closing brace", R"({"version": 1, "check": "ab"}x)", false},
      {"an array", R"([1, "ab"])", false},
      {"empty file", "", false},
      {"cut short", R"({"version": 1, "check": "ab")", false},
  };
  for (const Case& c : cases) {
    std::string err = error_of([&] { read_store_meta(c.text); });
    EXPECT_EQ(err == "(no error)", c.ok) << c.name << ": " << err;
  }
  EXPECT_EQ(read_store_meta(R"({"check": "ab", "version": 7})").version, 7u);
}

using StoreKeyEntry = test::KeyringTest;

TEST_F(StoreKeyEntry, SavedKeyReadsBackFromTheKeyring) {
  EXPECT_EQ(read_store_key(), std::nullopt);
  StoreKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(255 - i);
  save_store_key(key);
  std::optional<std::string> text = read_secret(kStoreKeyUser);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 44u);
  EXPECT_EQ(base64_decode(*text), std::string(key.begin(), key.end()));
  EXPECT_EQ(read_store_key(), key);
}

TEST_F(StoreKeyEntry, StoredTextIsTrimmedThenDecodedStrictly) {
  const std::string b64_32 = base64_encode(std::string(32, '\x07'));
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"plain", b64_32, true},
      {"blanks and a line break around", "  " + b64_32 + "\r\n", true},
      {"no-break space around", "\xC2\xA0" + b64_32 + "\xE3\x80\x80", true},
      {"31 bytes", base64_encode(std::string(31, 'a')), false},
      {"33 bytes", base64_encode(std::string(33, 'a')), false},
      {"not base64", std::string(43, '*') + "=", false},
      {"blank inside", b64_32.substr(0, 20) + " " + b64_32.substr(20), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    save_credential(kStoreKeyUser, c.text);
    std::string err = error_of([] { read_store_key(); });
    EXPECT_EQ(err, c.ok ? "(no error)" : std::string(store_texts::kStoreKeyDamaged)) << c.name;
  }
}

TEST_F(StoreKeyEntry, KeyringFailuresCarryTheKeyringsOwnText) {
  test::ScopedMemoryCredentials memory;
  memory.store().fail_reads = "Platform secure storage failure: locked";
  memory.store().fail_writes = "Platform secure storage failure: refused";
  EXPECT_EQ(error_of([] { read_store_key(); }),
            "could not read Quillstork's key from the system keyring: Platform secure storage failure: locked");
  EXPECT_EQ(error_of([] { save_store_key(StoreKey{}); }),
            "could not save Quillstork's key in the system keyring: Platform secure storage failure: refused");
  EXPECT_EQ(error_of([] { delete_key_credential(kRecoveryKeyUser); }), "(no error)");

  CredentialError cause("Couldn't access platform secure storage: no bus");
  EXPECT_EQ(credential_store_error(cause).what(),
            std::string("credential store: Couldn't access platform secure storage: no bus"));
  EXPECT_EQ(no_saved_password_error(cause).what(),
            std::string("no saved password for this account (Couldn't access platform secure storage: no bus)"));
}

TEST_F(StoreKeyEntry, DeletingAMissingEntryIsQuiet) {
  EXPECT_EQ(error_of([] { delete_key_credential("recovery-key"); }), "(no error)");
  save_credential(kRecoveryKeyUser, "ABCD");
  delete_key_credential(kRecoveryKeyUser);
  EXPECT_EQ(read_secret(kRecoveryKeyUser), std::nullopt);
}

}  // namespace
}  // namespace qs
