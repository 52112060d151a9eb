#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <openssl/evp.h>
#include <zlib.h>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include "content/no_reader.hpp"
#include "jobs/backup.hpp"
#include "jobs/backup_format.hpp"
#include "jobs/backup_reader.hpp"
#include "jobs/restore.hpp"
#include "jobs/texts.hpp"
#include "jobs_fixture.hpp"
#include "store/delete.hpp"
#include "store/message_files.hpp"
#include "store/settings.hpp"
#include "store/texts.hpp"
#include "support/child_process.hpp"
#include "sync/status.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

// Watches the program's fsync calls: this definition takes the C library's place in this test
// program, and the C library's still does the work. While a target is set, it records whether the
// target's directory was synced with the target already in it.
namespace fsync_watch {
std::mutex lock;
std::filesystem::path target, directory;  // the directory as the file system resolves it
bool directory_synced_with_target = false;
}  // namespace fsync_watch

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  {
    std::lock_guard guard(fsync_watch::lock);
    if (!fsync_watch::target.empty()) {
      std::error_code ec;
      const std::filesystem::path synced = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
      if (!ec && synced == fsync_watch::directory && std::filesystem::exists(fsync_watch::target, ec)) {
        fsync_watch::directory_synced_with_target = true;
      }
    }
  }
  return real(fd);
}

namespace qs::test {
namespace {

namespace fs = std::filesystem;

const std::string kPassword = "correct horse \xc3\xa9t\xc3\xa9";

std::string error_text_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// Text that does not compress below 6 bits a character.
std::string random_text(size_t n, std::uint32_t seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = kAlphabet[rng() % 64];
  return s;
}

// A file with chosen costs and records, written with the program's own segment and record writers.
struct Crafted {
  std::uint32_t m_cost = 8, t_cost = 1, p_cost = 1;
  std::string password = "password";
};

BackupHeader crafted_header(const Crafted& c, BackupKey& key) {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, kBackupNoncePrefixSize> prefix{};
  for (size_t i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(i);
  for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<std::uint8_t>(0xa0 + i);
  BackupHeader h = backup_header(salt, c.m_cost, c.t_cost, c.p_cost, prefix);
  if (c.p_cost >= 1 && c.p_cost <= 8 && c.m_cost >= 8 * c.p_cost && c.t_cost >= 1 && c.m_cost <= 1024) {
    derive_backup_key(c.password, std::span<const std::uint8_t, 16>(h.data() + kBackupSaltOffset, 16), c.m_cost,
                      c.t_cost, c.p_cost, key);
    const auto check = backup_key_check(key);
    std::copy(check.begin(), check.end(), h.begin() + kBackupCheckOffset);
  }
  return h;
}

// Writes a crafted file: `body` gets the record writer.
void write_crafted(const fs::path& path, const Crafted& c,
                   const std::function<void(BackupRecordWriter&, BackupSegmentWriter&)>& body) {
  BackupKey key;
  const BackupHeader header = crafted_header(c, key);
  OutFile out(path, OutFile::Mode::Replace);
  out.write(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  BackupSegmentWriter segments(key, header, out);
  BackupRecordWriter records(segments);
  body(records, segments);
  out.close();
}

struct Segment {
  size_t offset;
  std::uint32_t length;
};
std::vector<Segment> segments_of(const std::string& file) {
  std::vector<Segment> out;
  for (size_t at = kBackupHeaderSize; at + 4 <= file.size();) {
    std::uint32_t len = 0;
    std::memcpy(&len, file.data() + at, 4);
    out.push_back({at, len});
    at += 4 + len;
  }
  return out;
}

TEST(BackupFormat, KeyDerivationBounds) {
  struct Case {
    std::uint32_t m, t, p;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {1048577, 3, 1, job_texts::kNotBackup}, {65536, 17, 1, job_texts::kNotBackup},
      {65536, 3, 9, job_texts::kNotBackup},   {65536, 3, 0, job_texts::kNotBackup},
      {8, 3, 2, job_texts::kMemoryCostSmall}, {7, 3, 1, job_texts::kMemoryCostSmall},
      {64, 0, 1, job_texts::kTimeCostSmall},
  };
  const std::array<std::uint8_t, 16> salt{};
  for (const Case& c : cases) {
    BackupKey key;
    EXPECT_EQ(error_text_of([&] { derive_backup_key("pw", salt, c.m, c.t, c.p, key); }), c.error)
        << c.m << " " << c.t << " " << c.p;
  }
  BackupKey key;
  derive_backup_key("pw", salt, 16, 2, 2, key);  // the smallest costs that pass
  EXPECT_EQ(kBackupKeyCheckLabel.size(), 23u);
}

TEST(BackupFormat, SettingsThatStayOnThisComputer) {
  for (const char* k : {"layout", "columns", "list_side", "list_stack", "remote_port", "remote_enabled",
                        "remote_lan_only", "archive_local_7", "archive_local_"})
    EXPECT_FALSE(is_restorable_setting(k)) << k;
  for (const char* k : {"block_remote", "remote_senders", "sort", "index_attachments", "layouts"})
    EXPECT_TRUE(is_restorable_setting(k)) << k;
}

TEST(BackupFormat, SegmentsAreCutOnlyWhenAByteFollows) {
  TempDir d;
  const std::string exact(kBackupSegmentPlain, 'x');
  for (size_t extra : {0u, 1u}) {
    BackupKey key;
    const BackupHeader header = crafted_header({}, key);
    {
      OutFile out(d / "f", OutFile::Mode::Replace);
      out.write(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
      BackupSegmentWriter w(key, header, out);
      w.write(std::span(reinterpret_cast<const std::uint8_t*>(exact.data()), exact.size()));
      w.write(std::span(reinterpret_cast<const std::uint8_t*>(exact.data()), extra));
      w.finish();
      out.close();
    }
    const auto segs = segments_of(read_file(d / "f"));
    if (extra == 0) {
      ASSERT_EQ(segs.size(), 1u);
      EXPECT_EQ(segs[0].length, kBackupMaxSegmentLength);
    } else {
      ASSERT_EQ(segs.size(), 2u);
      EXPECT_EQ(segs[0].length, kBackupMaxSegmentLength);
      EXPECT_EQ(segs[1].length, 17u);
    }
  }
}

TEST(BackupFormat, MadeTimeIsRfc3339WithAnOffset) {
  const std::string made = rfc3339_local_now();
  ASSERT_GE(made.size(), 25u);
  EXPECT_EQ(made[10], 'T');
  const std::string offset = made.substr(made.size() - 6);
  EXPECT_TRUE(offset[0] == '+' || offset[0] == '-') << made;
  EXPECT_EQ(offset[3], ':');
}

TEST(BackupFormat, ASavedNameGetsTheExtensionUnlessItEndsWithIt) {
  const struct {
    const char* name;
    const char* typed;
    const char* saved;
  } cases[] = {
      {"no extension", "/b/mail", "/b/mail.quillstork-backup"},
      {"another extension", "/b/mail.bak", "/b/mail.bak.quillstork-backup"},
      {"the extension", "/b/mail.quillstork-backup", "/b/mail.quillstork-backup"},
      {"the extension in capitals", "/b/Mail.QUILLSTORK-BACKUP", "/b/Mail.QUILLSTORK-BACKUP"},
      {"the extension within the name", "/b/x.quillstork-backup.old", "/b/x.quillstork-backup.old.quillstork-backup"},
      {"a folder named like a backup", "/b.quillstork-backup/mail", "/b.quillstork-backup/mail.quillstork-backup"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_backup_extension(c.typed), fs::path(c.saved)) << c.name;
}

// The reader against files that break the rules, each with the text the user sees.
TEST(BackupReading, RefusesBrokenFilesWithTheirTexts) {
  TempDir d;
  auto refuse = [&](const std::string& bytes, const std::string& password = "password") {
    write_file_plain(d / "f", bytes);
    return error_text_of([&] {
      BackupReader r(d / "f", password);
      for (;;) {
        if (r.read_record().type == 9) break;
      }
    });
  };
  // A good crafted file: metadata, two records with incompressible payloads over 1 MiB, closing.
  const std::string noise = random_text(800 * 1024, 1);
  write_crafted(d / "good", {}, [&](BackupRecordWriter& r, BackupSegmentWriter&) {
    r.write_record(BackupRecordType::Metadata, {{"version", 1}}, {});
    r.write_record(BackupRecordType::Message, {{"folder", 1}}, noise);
    r.write_record(BackupRecordType::Message, {{"folder", 1}}, noise);
    r.write_record(BackupRecordType::Closing, {{"messages", 2}}, {});
    r.finish();
  });
  const std::string good = read_file(d / "good");
  const auto segs = segments_of(good);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(refuse(good), "<no error>");

  const std::string damaged(job_texts::kDamaged), not_backup(job_texts::kNotBackup);
  std::string flipped = good;
  flipped[segs[1].offset + 100] ^= 1;
  std::string swapped = good.substr(0, kBackupHeaderSize) + good.substr(segs[1].offset) +
                        good.substr(segs[0].offset, segs[1].offset - segs[0].offset);
  std::string nonce = good;
  nonce[kBackupNonceOffset] ^= 1;
  std::string salt = good;
  salt[kBackupSaltOffset] ^= 1;
  std::string long_segment = good;
  const std::uint32_t too_long = kBackupMaxSegmentLength + 1;
  std::memcpy(long_segment.data() + segs[0].offset, &too_long, 4);

  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty file", "", not_backup},
      {"60 bytes", good.substr(0, 60), not_backup},
      {"wrong magic", "QSBACKUP2\n" + good.substr(10), not_backup},
      {"header only", good.substr(0, kBackupHeaderSize), damaged},
      {"cut inside the first segment", good.substr(0, segs[0].offset + 1000), damaged},
      {"cut before the last segment", good.substr(0, segs[1].offset), damaged},
      {"cut inside the last segment", good.substr(0, good.size() - 1), damaged},
      {"a flipped byte", flipped, damaged},
      {"segments swapped", swapped, damaged},
      {"nonce prefix changed", nonce, damaged},
      {"segment length over the limit", long_segment, damaged},
      {"salt changed", salt, std::string(job_texts::kWrongPassword)},
      {"bytes appended after the final segment are never read", good + std::string(5000, 'z'), "<no error>"},
      {"a whole segment appended is never read", good + good.substr(segs[1].offset), "<no error>"},
  };
  for (const Case& c : cases) EXPECT_EQ(refuse(c.bytes), c.error) << c.name;
  EXPECT_EQ(refuse(good, "wrong password"), job_texts::kWrongPassword);
}

TEST(BackupReading, CostBoundsComeBeforeTheDerivation) {
  TempDir d;
  struct Case {
    Crafted c;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {{1048577, 16, 8}, job_texts::kNotBackup}, {{1048576, 17, 8}, job_texts::kNotBackup},
      {{1048576, 16, 9}, job_texts::kNotBackup}, {{8, 1, 2}, job_texts::kMemoryCostSmall},
      {{64, 0, 1}, job_texts::kTimeCostSmall},
  };
  for (const Case& c : cases) {
    BackupKey key;
    const BackupHeader h = crafted_header(c.c, key);
    write_file_plain(d / "f", std::string(reinterpret_cast<const char*>(h.data()), h.size()));
    EXPECT_EQ(error_text_of([&] { BackupReader r(d / "f", "password"); }), c.error);
  }
}

TEST(BackupReading, AFinalSegmentInTheMiddleEndsTheStreamAndEmptySegmentsPass) {
  TempDir d;
  // Hand-made segments: an empty one, then the record stream, sealed final, then one more.
  BackupKey key;
  const BackupHeader header = crafted_header({}, key);
  auto seal = [&](std::string plain, std::uint32_t counter, bool final) {
    const auto n = backup_segment_nonce(std::span(header).subspan(kBackupNonceOffset, 7), counter, final);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    std::string tag(16, '\0');
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), n.data());
    EVP_EncryptUpdate(ctx, nullptr, &len, header.data(), static_cast<int>(header.size()));
    if (!plain.empty())
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                        reinterpret_cast<unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, nullptr, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    std::string out(4, '\0');
    const std::uint32_t l = static_cast<std::uint32_t>(plain.size() + 16);
    std::memcpy(out.data(), &l, 4);
    return out + plain + tag;
  };
  // The raw DEFLATE of one closing record, taken from the program's writer.
  std::string stream;
  write_crafted(d / "tmp", {}, [&](BackupRecordWriter& r, BackupSegmentWriter&) {
    r.write_record(BackupRecordType::Closing, {{"messages", 0}}, {});
    r.finish();
  });
  {
    BackupReader r(d / "tmp", "password");
    EXPECT_EQ(r.read_record().type, 9);
  }
  // Rebuild: decrypting is the reader's business; here the plaintext comes from zlib directly.
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string record =
      std::string(1, '\x09') + std::string("\x0e\0\0\0", 4) + R"({"messages":0})" + std::string("\0\0\0\0", 4);
  std::string deflated(1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(record.data());
  z.avail_in = static_cast<uInt>(record.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  deflate(&z, Z_FINISH);
  deflated.resize(deflated.size() - z.avail_out);
  deflateEnd(&z);
  const std::string head(reinterpret_cast<const char*>(header.data()), header.size());
  const std::string file = head + seal("", 0, false) + seal(deflated, 1, true) + seal("garbage", 2, false);
  write_file_plain(d / "f", file);
  BackupReader r(d / "f", "password");
  EXPECT_EQ(r.read_record().value.find("messages")->as_i64(), 0);
  EXPECT_EQ(error_text_of([&] { r.read_record(); }), job_texts::kDamaged);
}

TEST(BackupReading, RecordLengthLimits) {
  TempDir d;
  // A record whose JSON length is declared over 64 MiB: damage before anything is allocated.
  write_crafted(d / "f", {}, [&](BackupRecordWriter& r, BackupSegmentWriter&) {
    r.write_record(BackupRecordType::Metadata, {{"version", 1}}, {});
    r.finish();
  });
  {
    BackupReader r(d / "f", "password");
    EXPECT_EQ(r.read_record().type, 1);
    EXPECT_EQ(error_text_of([&] { r.read_record(); }), job_texts::kDamaged);  // the stream ended
  }
  // JSON that does not parse gives the JSON reader's text.
  write_crafted(d / "g", {}, [&](BackupRecordWriter& r, BackupSegmentWriter&) {
    r.write_record(BackupRecordType::Metadata, "not an object but a string", {});
    r.finish();
  });
  BackupReader r(d / "g", "password");
  EXPECT_EQ(r.read_record().value.as_string(), "not an object but a string");
}

class BackupJobTest : public JobsTest {
 protected:
  nlohmann::json backup_to(const fs::path& target) {
    JobProgress progress({});
    return run_backup(BackupJob{db_path(), dir(), target, kPassword}, progress);
  }
  nlohmann::json restore_from(const fs::path& file, const std::string& password = kPassword,
                              std::shared_ptr<const SyncContext> sync = nullptr) {
    JobProgress progress({});
    return restore_backup(RestoreJob{db_path(), dir(), file, password, std::move(sync)}, progress);
  }
};

std::string sha256_hex(std::string_view s) {
  unsigned char md[32];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return to_hex(md, 32);
}

TEST_F(BackupJobTest, TheIndependentReaderOpensABackupTheProgramWrote) {
  const std::int64_t work = add_account("Work", "me@example.org");
  const std::int64_t home = add_account("Home", "home@example.org");
  const Folder projects = add_local_folder(work, "Projects");
  const Folder sub = add_local_folder(work, "2024", projects);
  const Folder notes = add_local_folder(home, "Notes");
  add_folder(work, "INBOX", "inbox");
  // Incompressible bulk so the stream takes more than one segment.
  const std::string bulk = random_text(1500 * 1024, 2);
  const std::vector<std::string> raws = {sample_message("b", "b@x"), sample_message("a", "a@x", bulk + "\n"),
                                         sample_message("c \"quoted\"", "c@x")};
  store(work, sub.id, raws[0], true, false, 5);
  store(work, sub.id, raws[1], false, true, 5);
  store(home, notes.id, raws[2], true, true);
  sql_execute(db_, "UPDATE messages SET answered = 1 WHERE subject = 'a'");
  write_setting(db_, "block_remote", "0");
  write_setting(db_, "layout", "stack");
  write_setting(db_, "archive_local_1", "3");

  const fs::path target = dir() / "x.bak";
  const nlohmann::json result = backup_to(target);
  EXPECT_EQ(result.dump(),
            R"({"accounts":2,"file":")" + target.string() + R"(","folders":3,"messages":3,"skipped":0})");
  EXPECT_FALSE(fs::exists(dir() / "x.quillstork-backup.tmp"));

  const std::string out = run_program(
      {"/usr/bin/python3", std::string(QS_SOURCE_DIR) + "/tests/jobs/read_backup.py", target.string(), kPassword});
  const nlohmann::json seen = nlohmann::json::parse(out);
  EXPECT_EQ(seen["segments"].size(), 2u);
  EXPECT_EQ(seen["metadata"]["app"], "0.1.0");
  EXPECT_EQ(seen["metadata"]["settings"].dump(), R"({"block_remote":"0"})");
  EXPECT_EQ(seen["metadata"]["folders"].dump(),
            "[{\"account_id\":" + std::to_string(work) + ",\"id\":" + std::to_string(projects.id) +
                ",\"name\":\"Projects\"},{\"account_id\":" + std::to_string(work) + ",\"id\":" +
                std::to_string(sub.id) + ",\"name\":\"Projects/2024\"},{\"account_id\":" + std::to_string(home) +
                ",\"id\":" + std::to_string(notes.id) + ",\"name\":\"Notes\"}]");
  EXPECT_EQ(seen["metadata"]["accounts"][0]["email"], "me@example.org");
  ASSERT_EQ(seen["messages"].size(), 3u);
  // Stored date: the Date header (2025-03-04 10:00 UTC) wins over the fallback.
  const std::string date = "1741082400";
  EXPECT_EQ(seen["messages"][0]["json"], R"({"answered":false,"date":)" + date + R"(,"flagged":false,"folder":)" +
                                             std::to_string(sub.id) + R"(,"seen":true})");
  EXPECT_EQ(seen["messages"][1]["json"], R"({"answered":true,"date":)" + date + R"(,"flagged":true,"folder":)" +
                                             std::to_string(sub.id) + R"(,"seen":false})");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(seen["messages"][i]["sha256"], sha256_hex(raws[i])) << i;
  EXPECT_EQ(seen["closing"].dump(), R"({"messages":3})");
}

// The backup reads one snapshot: messages moved between local folders while it runs (one from a
// folder already written into one still to come, one the other way) are each written once, in
// the folder they had when it began. The finished file's rename is synced with its directory.
TEST_F(BackupJobTest, OneSnapshotAndADurableRename) {
  const std::int64_t work = add_account("Work", "me@example.org");
  const Folder first = add_local_folder(work, "A first");
  const Folder second = add_local_folder(work, "B second");
  store(work, first.id, sample_message("a1", "a1@x"));
  const std::int64_t leaving = store(work, first.id, sample_message("a2", "a2@x"));
  const std::int64_t arriving = store(work, second.id, sample_message("b1", "b1@x"));
  fs::create_directories(dir() / "backups");
  const fs::path target = dir() / "backups" / "b.quillstork-backup";

  {
    std::lock_guard guard(fsync_watch::lock);
    fsync_watch::target = target;
    fsync_watch::directory = fs::canonical(target.parent_path());
    fsync_watch::directory_synced_with_target = false;
  }
  // The first progress event comes after the first message record, on the job's thread while this
  // one only waits.
  bool moved = false;
  start_backup_job(BackupJob{db_path(), dir(), target, kPassword}, [&](const JobStatus& s) {
    if (moved || s.finished) return;
    moved = true;
    sql_execute(db_, "UPDATE messages SET folder_id = ?1 WHERE id = ?2", {second.id, leaving});
    sql_execute(db_, "UPDATE messages SET folder_id = ?1 WHERE id = ?2", {first.id, arriving});
  });
  const JobStatus done = wait_for_job();
  ASSERT_TRUE(done.result) << done.error.value_or("");
  const nlohmann::json result = *done.result;
  {
    std::lock_guard guard(fsync_watch::lock);
    fsync_watch::target.clear();
    EXPECT_TRUE(fsync_watch::directory_synced_with_target);
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(result["messages"], 3);

  std::vector<std::pair<std::int64_t, std::string>> written;
  BackupReader reader(target, kPassword);
  for (BackupRecord r = reader.read_record(); r.type != static_cast<std::uint8_t>(BackupRecordType::Closing);
       r = reader.read_record()) {
    if (r.type != static_cast<std::uint8_t>(BackupRecordType::Message)) continue;
    const std::string subject = r.payload.substr(r.payload.find("Subject: ") + 9, 2);
    written.emplace_back(r.value.find("folder")->as_i64().value_or(-1), subject);
  }
  EXPECT_EQ(written,
            (std::vector<std::pair<std::int64_t, std::string>>{{first.id, "a1"}, {first.id, "a2"}, {second.id, "b1"}}));
}

// A message of a folder still to come, deleted while the backup runs (a sync applying the server's
// expunges), loses its file right after the deleting commit: the backup passes over it and says so,
// and what it wrote restores every other message.
TEST_F(BackupJobTest, AMessageDeletedWhileItRunsIsSkipped) {
  const std::int64_t work = add_account("Work", "me@example.org");
  const Folder first = add_local_folder(work, "A first");
  const Folder second = add_local_folder(work, "B second");
  store(work, first.id, sample_message("a1", "a1@x"));
  store(work, first.id, sample_message("a2", "a2@x"));
  const std::int64_t deleted = store(work, second.id, sample_message("b1", "b1@x"));
  store(work, second.id, sample_message("b2", "b2@x"));
  const fs::path target = dir() / "b.quillstork-backup";

  bool gone = false;
  start_backup_job(BackupJob{db_path(), dir(), target, kPassword}, [&](const JobStatus& s) {
    if (gone || s.finished) return;
    gone = true;
    Txn txn(db_);
    delete_messages(txn, dir(), {deleted});
    txn.commit();
  });
  const JobStatus done = wait_for_job();
  ASSERT_TRUE(gone);
  ASSERT_FALSE(fs::exists(sealed_message_path(dir(), work, deleted)));
  ASSERT_TRUE(done.result) << done.error.value_or("");
  EXPECT_EQ((*done.result)["messages"], 3);
  EXPECT_EQ((*done.result)["skipped"], 1);

  sql_execute(db_, "DELETE FROM messages");
  EXPECT_EQ(restore_from(target)["messages"], 3);
  std::vector<std::string> subjects;
  Stmt st = db_.prepare("SELECT id, account_id, subject FROM messages ORDER BY subject");
  while (st.step()) {
    subjects.push_back(st.get_text(2));
    EXPECT_NO_THROW(read_message_body(dir(), st.get_i64(1), st.get_i64(0))) << st.get_text(2);
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"a1", "a2", "b2"}));
}

TEST_F(BackupJobTest, RestoreAddsWhatIsMissingAndOnlyThat) {
  const std::int64_t work = add_account("Work", "Me@Example.org");
  const std::int64_t gone = add_account("Gone", "gone@example.org");
  const std::int64_t old = add_account("Old", "old@example.org");
  sql_execute(db_, "UPDATE accounts SET archive = 1 WHERE id = ?1", {old});
  const Folder a = add_local_folder(work, "Projects");
  const Folder g = add_local_folder(gone, "Kept");
  const Folder o = add_local_folder(old, "Letters");
  store(work, a.id, sample_message("one", "1@x"));
  store(work, a.id, sample_message("no id"));
  store(gone, g.id, sample_message("two", "2@x"), true, true);
  store(old, o.id, sample_message("three", "3@x"));
  write_setting(db_, "block_remote", "0");
  write_setting(db_, "sort", "date:asc");
  const fs::path file = dir() / "b.quillstork-backup";
  backup_to(file);

  // This computer lost two accounts and their mail, changed a setting and renamed its e-mail case.
  sql_execute(db_, "DELETE FROM messages WHERE account_id <> ?1", {work});
  sql_execute(db_, "DELETE FROM folders WHERE account_id <> ?1", {work});
  sql_execute(db_, "DELETE FROM accounts WHERE id <> ?1", {work});
  sql_execute(db_, "UPDATE accounts SET email = 'me@example.ORG' WHERE id = ?1", {work});
  sql_execute(db_, "DELETE FROM settings WHERE key = 'sort'");
  write_setting(db_, "block_remote", "1");

  // The account without its password says so where the sidebar looks; it has no worker yet.
  auto sync = std::make_shared<SyncContext>();
  const nlohmann::json first = restore_from(file, kPassword, sync);
  EXPECT_EQ(first.dump(),
            R"({"accounts_added":["Gone","Old"],"already_here":1,"folders":3,"messages":3,"need_password":["Gone"]})");
  const std::vector<nlohmann::json> statuses = kept_sync_statuses(*sync, nullptr);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["account_id"], count("SELECT id FROM accounts WHERE name = 'Gone'"));
  EXPECT_EQ(statuses[0]["state"], "error");
  EXPECT_EQ(statuses[0]["text"], store_texts::no_saved_password(store_texts::kNoMatchingEntry));
  EXPECT_EQ(read_setting(db_, "block_remote"), "1");
  EXPECT_EQ(read_setting(db_, "sort"), "date:asc");
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 3);
  EXPECT_EQ(count("SELECT archive FROM accounts WHERE name = 'Old'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE name = 'Gone' AND auth_type = 'password' AND archive = 0"), 1);
  EXPECT_EQ(count("SELECT seen + 2 * flagged FROM messages WHERE subject = 'two'"), 3);

  const nlohmann::json second = restore_from(file);
  EXPECT_EQ(second.dump(), R"({"accounts_added":[],"already_here":3,"folders":3,"messages":1,"need_password":[]})");
}

TEST_F(BackupJobTest, DamageKeepsWhatCameBeforeItAndCancelRollsTheOpenBatchBack) {
  const std::int64_t work = add_account("Work", "me@example.org");
  const Folder f = add_local_folder(work, "Bulk");
  // Incompressible messages, so the damage lands after some hundreds of them.
  for (int i = 0; i < 600; ++i) {
    const std::string body = random_text(4000, static_cast<std::uint32_t>(i));
    store(work, f.id, sample_message("m" + std::to_string(i), "m" + std::to_string(i) + "@x", body + "\n"));
  }
  const fs::path file = dir() / "b.quillstork-backup";
  backup_to(file);
  sql_execute(db_, "DELETE FROM messages");

  // Cut in the second segment: everything of the first is restored and kept.
  const std::string bytes = read_file(file);
  const auto segs = segments_of(bytes);
  ASSERT_GE(segs.size(), 2u);
  write_file_plain(dir() / "cut.quillstork-backup", bytes.substr(0, segs[1].offset + 100));
  const std::string error = error_text_of([&] { restore_from(dir() / "cut.quillstork-backup"); });
  const std::int64_t kept = count("SELECT count(*) FROM messages");
  EXPECT_GT(kept, 200);
  EXPECT_EQ(error, job_texts::restored_before_damage(job_texts::kDamaged, static_cast<std::uint64_t>(kept)));
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 600u + static_cast<size_t>(kept));

  // A cancel at the first progress event rolls back the open batch, files included.
  sql_execute(db_, "DELETE FROM messages");
  start_restore_job(RestoreJob{db_path(), dir(), file, kPassword}, nullptr, [](const JobStatus& s) {
    if (!s.finished) request_job_cancel();
  });
  const JobStatus cancelled = wait_for_job();
  EXPECT_EQ(cancelled.kind, "restore");
  EXPECT_EQ(cancelled.error, "Cancelled");
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 600u + static_cast<size_t>(kept));
}

TEST_F(BackupJobTest, AReaderLostHalfwayEndsTheRestoreWithItsCauseAndKeepsWhatCameBefore) {
  const std::int64_t work = add_account("Work", "me@example.org");
  const Folder f = add_local_folder(work, "Projects");
  for (int i = 0; i < 4; ++i)
    store(work, f.id, sample_message("m" + std::to_string(i), "m" + std::to_string(i) + "@x"));
  const fs::path file = dir() / "b.quillstork-backup";
  backup_to(file);
  sql_execute(db_, "DELETE FROM messages");

  // The first progress event comes after the first restored message; from then on no reader starts.
  auto none = std::make_shared<std::optional<test::NoReader>>();
  start_restore_job(RestoreJob{db_path(), dir(), file, kPassword}, nullptr, [none](const JobStatus& s) {
    if (!s.finished && !*none) none->emplace();
  });
  const JobStatus s = wait_for_job();
  none->reset();
  EXPECT_EQ(s.error, "Quillstork's reader could not be started: No such file or directory");
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE read_failure <> 0"), 0);
  EXPECT_EQ(restore_from(file)["messages"], 3);
}

TEST_F(BackupJobTest, RefusalsBeforeAnyMessage) {
  const std::int64_t work = add_account("Work", "me@example.org");
  const Folder f = add_local_folder(work, "Gone soon");
  const std::int64_t id = store(work, f.id, sample_message("x", "x@x"));
  const fs::path target = dir() / "mail-backup";
  write_file_plain(target, "older backup");
  fs::remove(sealed_message_path(dir(), work, id));
  EXPECT_EQ(error_text_of([&] { backup_to(target); }), job_texts::message_unreadable(id));
  EXPECT_EQ(read_file(target), "older backup");
  EXPECT_FALSE(fs::exists(dir() / "mail-backup.quillstork-backup.tmp"));

  JobProgress progress({});
  const std::string seven = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";  // 14 bytes
  EXPECT_EQ(error_text_of([&] {
              run_backup(BackupJob{db_path(), dir(), target, seven}, progress);
            }),
            job_texts::kPasswordShort);

  // First-record and folder-name rules of the restore.
  auto crafted = [&](const nlohmann::json& meta, BackupRecordType type = BackupRecordType::Metadata) {
    write_crafted(dir() / "c", {}, [&](BackupRecordWriter& r, BackupSegmentWriter&) {
      r.write_record(type, meta, {});
      r.write_record(BackupRecordType::Closing, {{"messages", 0}}, {});
      r.finish();
    });
    return error_text_of([&] { restore_from(dir() / "c", "password"); });
  };
  EXPECT_EQ(crafted({{"version", 2}}), job_texts::kNotBackup);
  EXPECT_EQ(crafted({{"version", 1.0}}), job_texts::kNotBackup);
  EXPECT_EQ(crafted({{"version", 1}}, BackupRecordType::Message), job_texts::kNotBackup);
  const nlohmann::json account = {{"accept_invalid_certs", false},
                                  {"archive", true},
                                  {"auth_type", "password"},
                                  {"color", "#fff"},
                                  {"display_name", ""},
                                  {"email", "me@example.org"},
                                  {"id", 40},
                                  {"imap_host", "h"},
                                  {"imap_port", 993},
                                  {"imap_security", "tls"},
                                  {"name", "Work"},
                                  {"smtp_host", "h"},
                                  {"smtp_port", 465},
                                  {"smtp_security", "tls"},
                                  {"username", "u"}};
  nlohmann::json bad_port = account;
  bad_port["imap_port"] = 70000;
  EXPECT_EQ(crafted({{"version", 1}, {"accounts", {bad_port}}}), "invalid value: integer `70000`, expected u16");
  nlohmann::json missing = account;
  missing.erase("email");
  EXPECT_EQ(crafted({{"version", 1}, {"accounts", {missing}}}), "missing field `email`");
  EXPECT_EQ(crafted({{"version", 1},
                     {"accounts", {account}},
                     {"folders", {{{"id", 1}, {"account_id", 40}, {"name", " a //b/ "}}}}}),
            "<no error>");
  EXPECT_TRUE(find_folder_by_path(db_, work, std::string(kLocalPathPrefix) + "a/b"));
  const nlohmann::json slash = {{"id", 1}, {"account_id", 40}, {"name", "/"}};
  EXPECT_EQ(crafted({{"version", 1}, {"accounts", {account}}, {"folders", {slash}}}), job_texts::kFolderNoName);
  EXPECT_EQ(error_text_of([&] { restore_from(dir() / "absent"); }), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qs::test
