// The database cipher's ChaCha20 and Poly1305 come from OpenSSL instead of the library's portable
// code; pages must stay byte for byte what the library writes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "util/text.hpp"

extern "C" void qs_chacha20_xor(void* buffer, size_t n, const std::uint8_t key[32], const std::uint8_t nonce[12],
                                std::uint32_t counter);
extern "C" void qs_poly1305(const std::uint8_t* msg, size_t n, const std::uint8_t key[32], std::uint8_t tag[16]);

namespace qs {
namespace {

std::string bytes_of(std::string_view hex) { return *from_hex(hex); }

const std::uint8_t* u8(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string counting_bytes(size_t n, int step) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * static_cast<size_t>(step)) & 0xFF);
  return out;
}

TEST(PageCipher, ChaCha20GivesTheStandardStream) {
  const std::string key = counting_bytes(32, 1);
  struct Case {
    const char* name;
    std::string nonce;
    std::uint32_t counter;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"the standard's example", bytes_of("000000000000004a00000000"), 1,
       "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
       "be it.",
       bytes_of("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639d6"
                "24e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf74a3"
                "5be6b40b8eedf2785e42874d")},
      // A page's counter is random: it can wrap to 0 within the page, and the nonce stays as it is.
      {"a counter that wraps", counting_bytes(12, 1), 0xFFFFFFFF, std::string(130, '\0'),
       bytes_of("14eed149cd60a456f359e704f9d4b07f940a2f5c6c971747df044f3475b769595bdb46b77c657b6c9369512a23d0d16e8cd2b8"
                "86d11b4d66c9b328b3725463e2103af111c18b549d39248fb07d60c29a95d1db88d892f7b4af709a5fd47a9e4bd5ff9a658dd5"
                "2c708bef1f0f622b3747040fa3551300b1f293150a88620d5fed89fb")},
      {"nothing", counting_bytes(12, 1), 7, "", ""},
  };
  for (const Case& c : cases) {
    std::string data = c.input;
    qs_chacha20_xor(data.data(), data.size(), u8(key), u8(c.nonce), c.counter);
    EXPECT_EQ(to_hex(data), to_hex(c.expected)) << c.name;
  }
}

TEST(PageCipher, Poly1305GivesTheStandardTag) {
  struct Case {
    std::string key;
    std::string message;
    const char* tag;
  };
  const Case cases[] = {
      {bytes_of("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
       "Cryptographic Forum Research Group", "a8061dc1305136c6c22b8baf0c0127a9"},
      {counting_bytes(32, 1), counting_bytes(4112, 7), "bc9d3306cf4414ac45fc0370019d987b"},  // a page and its nonce
  };
  for (const Case& c : cases) {
    std::uint8_t tag[16];
    qs_poly1305(u8(c.message), c.message.size(), u8(c.key), tag);
    EXPECT_EQ(to_hex(tag, sizeof tag), c.tag);
  }
}

TEST(PageCipher, OpensADatabaseWrittenByTheLibrarysOwnCipher) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "older.db";
  std::filesystem::copy_file(std::string(QS_SOURCE_DIR) + "/tests/store/fixtures/older_cipher.db", file);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  auto text = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string out = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK ? "" : sqlite3_errmsg(db);
    if (st && sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  };
  text("PRAGMA key = 'written by the library''s own cipher'");
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(text("SELECT count(*) FROM t"), "300");
  EXPECT_EQ(text("SELECT v FROM t WHERE id = 257"), "row 257 " + std::string(77, '0'));
  // Pages written now read back after the file is opened again.
  EXPECT_EQ(text("UPDATE t SET v = 'changed' WHERE id = 3 RETURNING v"), "changed");
  sqlite3_close(db);
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  text("PRAGMA key = 'written by the library''s own cipher'");
  EXPECT_EQ(text("SELECT v FROM t WHERE id = 3"), "changed");
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  sqlite3_close(db);
}

}  // namespace
}  // namespace qs
