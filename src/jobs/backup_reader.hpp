// Reading a backup file: header and password checks, then the sealed segments one after another,
// inflated into records handed out one at a time. The first fault ends reading for good; nothing
// is repaired or skipped, and nothing after the final segment is read.
// Used by the restore job on its thread; only the bytes-read counter is shared (atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "jobs/backup_format.hpp"
#include "util/json_read.hpp"

namespace qs {

struct BackupRecord {
  std::uint8_t type = 0;
  json::Value value;
  std::string payload;
};

class BackupReader {
 public:
  // Opens the file and checks header, costs and password. Throws AppError with the system's text
  // (no metadata, no open), kNotBackup, the cost texts, or kWrongPassword.
  BackupReader(const std::filesystem::path& path, std::string_view password);
  BackupReader(const BackupReader&) = delete;
  BackupReader& operator=(const BackupReader&) = delete;
  ~BackupReader();

  // The progress total: the file size, at least 1.
  std::uint64_t total() const { return total_; }
  std::uint64_t bytes_read() const { return bytes_read_->load(); }
  std::shared_ptr<const std::atomic<std::uint64_t>> bytes_read_counter() const { return bytes_read_; }

  // The next record. Throws AppError kDamaged for any fault of the stream or the lengths, or the
  // JSON reader's text when the record's JSON does not parse.
  BackupRecord read_record();

 private:
  // Fills `out` completely from the inflated stream, or throws kDamaged.
  void read_stream(std::uint8_t* out, size_t n);
  // The next segment's plaintext; false once the final one was used.
  bool next_segment();
  // Reads exactly n file bytes through the 8 KiB buffer; false when the file ends first.
  bool read_file(std::uint8_t* out, size_t n);

  int fd_ = -1;
  std::uint64_t total_ = 1;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_read_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<std::uint8_t> file_buf_;
  size_t file_pos_ = 0, file_len_ = 0;

  BackupKey key_;
  BackupHeader header_{};
  std::uint32_t counter_ = 0;
  bool last_ = false;
  std::vector<std::uint8_t> plain_;
  size_t plain_pos_ = 0;
  z_stream z_{};
  bool inflating_ = false;
  bool stream_end_ = false;
};

}  // namespace qs
