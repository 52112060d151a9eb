#include "store/message_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "store/encryption_status.hpp"
#include "store/message_store_fixture.hpp"
#include "store/store_encrypt.hpp"
#include "store/texts.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using test::count_files;
using test::error_of;

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(MessagePaths, LayoutUnderMail) {
  struct Case {
    std::int64_t account, id;
    const char* sealed;
    const char* plain;
  };
  const Case cases[] = {
      {2, 5, "d/mail/2/005/5.qsx", "d/mail/2/005/5.eml"},
      {2, 1000, "d/mail/2/000/1000.qsx", "d/mail/2/000/1000.eml"},
      {3, 12345, "d/mail/3/345/12345.qsx", "d/mail/3/345/12345.eml"},
      {10, 999, "d/mail/10/999/999.qsx", "d/mail/10/999/999.eml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sealed_message_path("d", c.account, c.id), fs::path(c.sealed));
    EXPECT_EQ(plain_message_path("d", c.account, c.id), fs::path(c.plain));
    EXPECT_EQ(message_dir("d", c.account, c.id), fs::path(c.sealed).parent_path());
  }
  EXPECT_EQ(message_file_label(3, 12345), "qs-m/3:12345");
}

using MessageFiles = test::MessageStoreTest;

TEST_F(MessageFiles, SealedFileRoundTrip) {
  const std::string raw = "From: a@b\r\nSubject: hi\r\n\r\nbody\r\n";
  write_raw_message(dir(), 2, 5, raw);
  const fs::path path = dir() / "mail/2/005/5.qsx";
  const std::string on_disk = read_file(path);
  EXPECT_EQ(on_disk.substr(0, 4), "QSX1");
  EXPECT_EQ(on_disk.size(), raw.size() + 32);
  EXPECT_EQ(on_disk.find("Subject"), std::string::npos);
  EXPECT_EQ(count_files(dir() / "mail", ".tmp"), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(as_text(read_message_body(dir(), 2, 5)), raw);

  // A second write replaces the first.
  write_raw_message(dir(), 2, 5, "replaced");
  EXPECT_EQ(as_text(read_message_body(dir(), 2, 5)), "replaced");
}

TEST_F(MessageFiles, ReadingFallsBackAndFails) {
  write_raw_message(dir(), 2, 9, "sealed bytes");
  write_file_plain(plain_message_path(dir(), 2, 9), "plain bytes");
  for (std::int64_t id : {10, 12, 13, 14, 16}) fs::create_directories(message_dir(dir(), 2, id));
  write_file_plain(plain_message_path(dir(), 2, 10), "older plain");
  // A sealed file copied to another message's place, and one cut short.
  write_raw_message(dir(), 2, 11, "eleven");
  fs::copy_file(sealed_message_path(dir(), 2, 11), sealed_message_path(dir(), 2, 12));
  fs::create_directories(message_dir(dir(), 3, 11));
  fs::copy_file(sealed_message_path(dir(), 2, 11), sealed_message_path(dir(), 3, 11));
  std::string cut = read_file(sealed_message_path(dir(), 2, 11));
  cut.pop_back();
  write_file_plain(sealed_message_path(dir(), 2, 13), cut);
  write_file_plain(sealed_message_path(dir(), 2, 16), "QSX1short");
  write_file_plain(sealed_message_path(dir(), 2, 14), "not sealed at all, long enough to hold a tag");
  // A sealed "file" that exists but cannot be read.
  fs::create_directories(sealed_message_path(dir(), 2, 15));

  EXPECT_EQ(as_text(read_message_body(dir(), 2, 9)), "sealed bytes");
  EXPECT_EQ(as_text(read_message_body(dir(), 2, 10)), "older plain");
  struct Case {
    std::int64_t account, id;
    std::string error;
  };
  const Case cases[] = {
      {2, 99, std::string(store_texts::kMessageMissing)},
      {2, 12, std::string(store_texts::kSealedFileDamaged)},
      {3, 11, std::string(store_texts::kSealedFileDamaged)},
      {2, 13, std::string(store_texts::kSealedFileDamaged)},
      {2, 14, std::string(store_texts::kNotSealedFile)},
      {2, 16, std::string(store_texts::kNotSealedFile)},
      {2, 15, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { read_message_body(dir(), c.account, c.id); }), c.error) << c.account << "/" << c.id;
  }
}

TEST(MessageFilesWithoutKey, KeySetFailureWritesNothing) {
  test::TempDir d;
  cache_key_failure(d.path(), "the key is not here");
  EXPECT_EQ(error_of([&] { write_raw_message(d.path(), 1, 1, "x"); }), "the key is not here");
  EXPECT_FALSE(fs::exists(d.path() / "mail"));
  write_file_plain(d.path() / "x.qsx", "x");
  fs::create_directories(message_dir(d.path(), 1, 1));
  fs::copy_file(d.path() / "x.qsx", sealed_message_path(d.path(), 1, 1));
  EXPECT_EQ(error_of([&] { read_message_body(d.path(), 1, 1); }), "the key is not here");
  EXPECT_FALSE(start_store_encrypt(d.path()));
}

class StoreEncrypt : public test::MessageStoreTest {
 protected:
  std::vector<std::string> run() {
    std::vector<std::string> statuses;
    encrypt_stored_files(dir() / "mail", dir(), [&](std::string s) { statuses.push_back(std::move(s)); });
    return statuses;
  }
  void plain(const std::string& rel, const std::string& bytes) {
    fs::create_directories((dir() / "mail" / rel).parent_path());
    write_file_plain(dir() / "mail" / rel, bytes);
  }
};

TEST_F(StoreEncrypt, SealsEveryPlainFileWithProgress) {
  for (int id = 1; id <= 450; ++id) {
    plain("2/" +
              std::string(id % 1000 < 10    ? "00"
                          : id % 1000 < 100 ? "0"
                                            : "") +
              std::to_string(id % 1000) + "/" + std::to_string(id) + ".eml",
          "message " + std::to_string(id));
  }
  EXPECT_EQ(run(), (std::vector<std::string>{"encrypting 0%", "encrypting 44%", "encrypting 88%", "on"}));
  EXPECT_EQ(count_files(dir() / "mail", ".eml"), 0u);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 450u);
  EXPECT_EQ(count_files(dir() / "mail", ".tmp"), 0u);
  EXPECT_EQ(as_text(read_message_body(dir(), 2, 7)), "message 7");
  EXPECT_EQ(as_text(read_message_body(dir(), 2, 450)), "message 450");
  // Nothing left: the next pass says "on" at once.
  EXPECT_EQ(run(), (std::vector<std::string>{"on"}));
}

TEST_F(StoreEncrypt, OnlyNumberedEmlFilesThreeLevelsDown) {
  plain("2/any-name/5.eml", "five");
  plain("+7/x/8.eml", "eight");
  plain("2/000/abc.eml", "letters");
  plain("2/000/6.EML", "upper case");
  plain("x/000/5.eml", "account not a number");
  plain("2/7.eml", "two levels");
  plain("2/000/9.eml.bak", "other extension");
  plain("2/000/1-2.eml", "not a number");
  EXPECT_EQ(run(), (std::vector<std::string>{"encrypting 0%", "on"}));
  EXPECT_EQ(as_text(read_message_body(dir(), 2, 5)), "five");
  EXPECT_EQ(as_text(read_message_body(dir(), 7, 8)), "eight");
  EXPECT_TRUE(fs::exists(dir() / "mail/2/005/5.qsx"));
  EXPECT_TRUE(fs::exists(dir() / "mail/7/008/8.qsx"));
  EXPECT_EQ(count_files(dir() / "mail", ".eml"), 4u);
  EXPECT_TRUE(fs::exists(dir() / "mail/2/000/6.EML"));
}

TEST_F(StoreEncrypt, FailuresAreCountedAndKept) {
  plain("4/x/12.eml", "twelve");
  plain("4/x/13.eml", "thirteen");
  // The sealed file of message 12 cannot be written: its folder's place is taken by a file.
  write_file_plain(dir() / "mail/4/012", "in the way");
  EXPECT_EQ(run(), (std::vector<std::string>{"encrypting 0%", store_texts::files_not_encrypted(1)}));
  EXPECT_EQ(run().back(), "on (1 files could not be encrypted; they are tried again next time)");
  EXPECT_TRUE(fs::exists(dir() / "mail/4/x/12.eml"));
  EXPECT_EQ(as_text(read_message_body(dir(), 4, 13)), "thirteen");
}

TEST_F(StoreEncrypt, ThreadStartsOnlyWithMailAndKey) {
  EXPECT_FALSE(start_store_encrypt(dir()));  // no "mail" folder yet
  plain("1/001/1.eml", "one");
  set_encryption_status("waiting");
  ASSERT_TRUE(start_store_encrypt(dir()));
  // The detached pass ends on its own; wait for its last word.
  for (int i = 0; i < 500 && read_encryption_status() != "on"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_encryption_status(), "on");
  for (int i = 0; i < 500 && fs::exists(dir() / "mail/1/001/1.eml"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(as_text(read_message_body(dir(), 1, 1)), "one");
  EXPECT_FALSE(fs::exists(dir() / "mail/1/001/1.eml"));
}

}  // namespace
}  // namespace qs
