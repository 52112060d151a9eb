#include "store/key_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>
#include <regex>

#include "store/labels.hpp"
#include "store/recovery_key.hpp"
#include "store/texts.hpp"
#include "support/temp_dir.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/json_read.hpp"

namespace qs {
namespace {

std::array<std::uint8_t, 32> sample_store_key() {
  std::array<std::uint8_t, 32> k;
  std::iota(k.begin(), k.end(), 100);
  return k;
}

// The store key that `recovery_key` opens from the key file, as unlocking does it.
Bytes unwrap(const KeyFile& file, std::string_view recovery_key) {
  std::string core = parse_recovery_key(recovery_key);
  auto salt = decode_key_file_field(file.salt);
  auto wrapped = decode_key_file_field(file.wrapped);
  EXPECT_TRUE(salt && wrapped);
  return open_sealed(derive_wrapping_key(core, *salt), labels::kKeys, *wrapped);
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(KeyFile, WrittenFileHasTheFixedShapeAndOpensWithItsRecoveryKeyOnly) {
  test::TempDir dir;
  const std::string recovery = new_recovery_key();
  std::string typed = recovery;
  std::replace(typed.begin(), typed.end(), '-', ' ');
  write_key_file(dir / "sub", sample_store_key(), typed);

  std::string text = read_file(dir / "sub" / "keys.json");
  EXPECT_TRUE(std::regex_match(text, std::regex("\\{\n  \"version\": 1,\n  \"salt\": \"[0-9a-f]{32}\",\n"
                                                "  \"wrapped\": \"[0-9a-f]{128}\",\n  \"saved\": false\n\\}")))
      << text;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "sub" / "keys.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "keys.tmp"));

  KeyFile file = read_key_file(dir / "sub");
  auto key = sample_store_key();
  EXPECT_EQ(unwrap(file, recovery), Bytes(key.begin(), key.end()));
  EXPECT_EQ(error_of([&] { unwrap(file, new_recovery_key()); }), store_texts::kSealedFileDamaged);
}

TEST(KeyFile, EveryWriteDrawsANewSaltSoAnOlderKeyNoLongerOpens) {
  test::TempDir dir;
  const std::string first = new_recovery_key();
  write_key_file(dir.path(), sample_store_key(), first);
  KeyFile before = read_key_file(dir.path());
  const std::string second = new_recovery_key();
  write_key_file(dir.path(), sample_store_key(), second);
  KeyFile after = read_key_file(dir.path());
  EXPECT_NE(before.salt, after.salt);
  EXPECT_EQ(error_of([&] { unwrap(after, first); }), store_texts::kSealedFileDamaged);
  EXPECT_EQ(unwrap(after, second).size(), 32u);
}

TEST(KeyFile, WritingRefusesAMistypedRecoveryKey) {
  test::TempDir dir;
  EXPECT_EQ(error_of([&] { write_key_file(dir.path(), sample_store_key(), "ABCD"); }), store_texts::kRecoveryLength);
  EXPECT_FALSE(std::filesystem::exists(dir / "keys.json"));
}

TEST(KeyFile, FormatIsByteExact) {
  KeyFile f{1, "00ff", "abcd", true};
  EXPECT_EQ(format_key_file(f),
            "{\n  \"version\": 1,\n  \"salt\": \"00ff\",\n  \"wrapped\": \"abcd\",\n  \"saved\": true\n}");
  f.salt = "a\"b\\c";
  EXPECT_NE(format_key_file(f).find("\"salt\": \"a\\\"b\\\\c\""), std::string::npos);
}

TEST(KeyFile, ReadingIsStrict) {
  const std::string members = R"("version": 1, "salt": "00", "wrapped": "11", "saved": false)";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"as written", format_key_file(KeyFile{1, "00", "11", false}), true},
      {"white space around", " \t\r\n{" + members + "}\n ", true},
      {"an unknown member", "{" + members + R"(, "note": [1, {"x": null}]})", true},
      {"version 0", R"({"version": 0, "salt": "00", "wrapped": "11", "saved": false})", true},
      {"saved as a string", R"({"version": 1, "salt": "00", "wrapped": "11", "saved": "false"})", false},
      {"without salt", R"({"version": 1, "wrapped": "11", "saved": false})", false},
      {"salt twice", "{" + members + R"(, "salt": "00"})", false},
      {"version negative", R"({"version": -1, "salt": "00", "wrapped": "11", "saved": false})", false},
      {"version beyond 32 bits", R"({"version": 4294967296, "salt": "00", "wrapped": "11", "saved": false})", false},
      {"version as text", R"({"version": "1", "salt": "00", "wrapped": "11", "saved": false})", false},
      {"text after the object", "{" + members + "} x", false},
      {"a second object", "{" + members + "}{}", false},
      {"the fields as an array", R"([1, "00", "11", false])", false},
      {"empty", "", false},
      {"not UTF-8", "{" + members + ", \"n\": \"\xff\"}", false},
  };
  for (const Case& c : cases) {
    std::string err = error_of([&] { parse_key_file(c.text); });
    EXPECT_EQ(err == "(no error)", c.ok) << c.name << ": " << err;
  }
}

TEST(KeyFile, ReadingFailuresNameTheFile) {
  test::TempDir dir;
  EXPECT_EQ(error_of([&] { read_key_file(dir.path()); }), store_texts::kNoKeyFile);
  std::filesystem::create_directory(dir / "keys.json");  // there, but unreadable as a file
  EXPECT_EQ(error_of([&] { read_key_file(dir.path()); }), store_texts::kNoKeyFile);
  std::filesystem::remove(dir / "keys.json");
  write_file_atomic(dir / "keys.json", std::string_view(R"({"version": 1, "salt": "00"})"));
  EXPECT_EQ(error_of([&] { read_key_file(dir.path()); }), store_texts::kKeyFileDamaged);
}

TEST(KeyFile, HexFieldsDecodeStrictly) {
  struct Case {
    const char* name;
    std::string hex;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"empty", "", Bytes{}},
      {"either case", "0aFf", Bytes{0x0a, 0xff}},
      {"odd length", "abc", std::nullopt},
      {"not a hex digit", "0g", std::nullopt},
      {"non-ASCII", "\xC3\xA9", std::nullopt},
      {"blank inside", "0 ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_key_file_field(c.hex), c.bytes) << c.name;
}

TEST(KeyFile, MarkingSavedRewritesOnlyTheFlag) {
  test::TempDir dir;
  EXPECT_EQ(error_of([&] { mark_key_file_saved(dir.path()); }), store_texts::kNoKeyFile);
  write_key_file(dir.path(), sample_store_key(), new_recovery_key());
  KeyFile before = read_key_file(dir.path());
  mark_key_file_saved(dir.path());
  KeyFile after = read_key_file(dir.path());
  EXPECT_TRUE(after.saved);
  EXPECT_EQ(after.salt, before.salt);
  EXPECT_EQ(after.wrapped, before.wrapped);
  EXPECT_EQ(read_file(dir / "keys.json"), format_key_file(after));
}

}  // namespace
}  // namespace qs
