// The backup file, one definition for writer and reader:
//   header (61 bytes): "QSBACKUP1\n" | salt 16 | m_cost u32 | t_cost u32 | p_cost u32 | nonce prefix 7 |
//                      key check 16 (first half of HMAC-SHA256(key, "Quillstork backup check"))
//   segments: length u32 (ciphertext + 16) | AES-256-GCM ciphertext | tag 16, with the nonce
//             prefix | counter u32 big-endian | final flag, and the whole header as associated data;
//             every segment but the last carries exactly 1 MiB of plaintext
//   plaintext: one raw DEFLATE stream of records: type u8 | JSON length u32 | JSON | payload
//             length u32 | payload (type 1 metadata, 2 message, 9 closing)
// Integers are little-endian but for the nonce's counter. The key is Argon2id of the password.
// Pure functions and single-threaded writer objects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>
#include <nlohmann/json.hpp>

#include "jobs/out_file.hpp"

namespace qs {

inline constexpr std::string_view kBackupMagic = "QSBACKUP1\n";
inline constexpr size_t kBackupHeaderSize = 61;
inline constexpr size_t kBackupSaltOffset = 10, kBackupCostOffset = 26, kBackupNonceOffset = 38,
                        kBackupCheckOffset = 45;
inline constexpr size_t kBackupNoncePrefixSize = 7;
inline constexpr size_t kBackupSegmentPlain = 1 << 20;
inline constexpr size_t kBackupTagSize = 16;
inline constexpr std::uint32_t kBackupMaxSegmentLength = kBackupSegmentPlain + kBackupTagSize;
inline constexpr std::uint32_t kBackupMaxJsonLength = 64u << 20;
inline constexpr std::uint32_t kBackupMaxPayloadLength = 512u << 20;
// Fixed for ever: the key check of every file ever written depends on these 23 bytes.
inline constexpr std::string_view kBackupKeyCheckLabel = "Quillstork backup check";
inline constexpr std::uint32_t kBackupMCost = 65536, kBackupTCost = 3, kBackupPCost = 1;
inline constexpr std::string_view kBackupAppVersion = "0.1.0";

enum class BackupRecordType : std::uint8_t { Metadata = 1, Message = 2, Closing = 9 };

using BackupHeader = std::array<std::uint8_t, kBackupHeaderSize>;

// A 32-byte backup key; wiped when destroyed.
class BackupKey {
 public:
  BackupKey() = default;
  BackupKey(const BackupKey&) = delete;
  BackupKey& operator=(const BackupKey&) = delete;
  ~BackupKey();
  std::array<std::uint8_t, 32> bytes{};
};

// Throws AppError: kNotBackup for costs beyond the file's limits, then the too-small and too-long
// texts; Argon2id's own failure as its message.
void derive_backup_key(std::string_view password, std::span<const std::uint8_t, 16> salt, std::uint32_t m_cost,
                       std::uint32_t t_cost, std::uint32_t p_cost, BackupKey& key);
std::array<std::uint8_t, 16> backup_key_check(const BackupKey& key);

// Magic, salt, costs and nonce prefix; the key check is left zero for the caller.
BackupHeader backup_header(std::span<const std::uint8_t, 16> salt, std::uint32_t m_cost, std::uint32_t t_cost,
                           std::uint32_t p_cost, std::span<const std::uint8_t, kBackupNoncePrefixSize> nonce_prefix);

// The 12-byte nonce of segment `counter`.
std::array<std::uint8_t, 12> backup_segment_nonce(std::span<const std::uint8_t> prefix, std::uint32_t counter,
                                                  bool final);

// True unless the setting belongs to this computer alone (layout, remote server, local archive
// folders), which never travels in a backup and is never restored.
bool is_restorable_setting(std::string_view key);

// The "made" text: local time, RFC 3339, fraction only when not zero, offset never "Z".
std::string rfc3339_local_now();

// Seals the plaintext stream into segments on `out` (positioned after the header).
// REQUIRES: `key`, `header` and `out` outlive the writer.
class BackupSegmentWriter {
 public:
  BackupSegmentWriter(const BackupKey& key, const BackupHeader& header, OutFile& out);
  void write(std::span<const std::uint8_t> bytes);
  // Seals the rest (1 byte to 1 MiB) as the final segment and flushes the file buffer.
  void finish();

 private:
  void seal(size_t count, bool final);
  const BackupKey& key_;
  const BackupHeader& header_;
  OutFile& out_;
  std::vector<std::uint8_t> plain_;
  std::uint32_t counter_ = 0;
  bool full_ = false;  // the counter's last value was used
};

inline constexpr size_t kBackupDeflatePiece = 1 << 20;
inline constexpr size_t kBackupDeflateBatch = 8 * kBackupDeflatePiece;

// Records through the raw DEFLATE compressor into a segment writer. The stream is compressed in
// pieces of kBackupDeflatePiece bytes, one thread per processor (up to eight), each piece primed with the 32 KiB before
// it and ended on a byte boundary, so the pieces join into one raw DEFLATE stream; one batch of pieces is compressed
// while the next is collected.
class BackupRecordWriter {
 public:
  explicit BackupRecordWriter(BackupSegmentWriter& segments);
  BackupRecordWriter(const BackupRecordWriter&) = delete;
  BackupRecordWriter& operator=(const BackupRecordWriter&) = delete;
  ~BackupRecordWriter();
  void write_record(BackupRecordType type, const nlohmann::json& object, std::string_view payload);
  // Ends the DEFLATE stream, then the segments.
  void finish();

 private:
  void add(std::string_view bytes);
  // Hands the collected bytes to the compressor threads after writing out the batch before.
  void start_batch(bool final);
  void write_done_batch();
  BackupSegmentWriter& segments_;
  std::string collected_;
  std::string window_;  // the last 32 KiB handed over, the dictionary of the next piece
  std::future<std::vector<std::string>> running_;
};

}  // namespace qs
