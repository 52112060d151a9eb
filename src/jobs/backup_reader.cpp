#include "jobs/backup_reader.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "jobs/texts.hpp"
#include "util/app_error.hpp"

namespace qs {

namespace {

constexpr size_t kFileBuffer = 8192;
constexpr size_t kInflateInput = 32 * 1024;

std::uint32_t u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

[[noreturn]] void damaged() { throw AppError(std::string(job_texts::kDamaged)); }
[[noreturn]] void not_backup() { throw AppError(std::string(job_texts::kNotBackup)); }

// Opens one sealed segment in place; false when the tag does not match.
bool open_segment(const BackupKey& key, const BackupHeader& header, const std::array<std::uint8_t, 12>& nonce,
                  std::vector<std::uint8_t>& data, size_t cipher_len, const std::uint8_t* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &len, header.data(), static_cast<int>(header.size())) == 1 &&
      (cipher_len == 0 || EVP_DecryptUpdate(ctx, data.data(), &len, data.data(), static_cast<int>(cipher_len)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kBackupTagSize, const_cast<std::uint8_t*>(tag)) == 1 &&
      EVP_DecryptFinal_ex(ctx, data.data() + cipher_len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

BackupReader::BackupReader(const std::filesystem::path& path, std::string_view password) : file_buf_(kFileBuffer) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw errno_error(errno);
  total_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 1;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw errno_error(errno);
  try {
    if (!read_file(header_.data(), header_.size())) not_backup();
  } catch (const AppError&) {
    not_backup();
  }
  if (!std::equal(kBackupMagic.begin(), kBackupMagic.end(), header_.begin())) not_backup();
  derive_backup_key(password, std::span<const std::uint8_t, 16>(header_.data() + kBackupSaltOffset, 16),
                    u32le(header_.data() + kBackupCostOffset), u32le(header_.data() + kBackupCostOffset + 4),
                    u32le(header_.data() + kBackupCostOffset + 8), key_);
  const auto check = backup_key_check(key_);
  if (CRYPTO_memcmp(check.data(), header_.data() + kBackupCheckOffset, check.size()) != 0) {
    throw AppError(std::string(job_texts::kWrongPassword));
  }
  if (inflateInit2(&z_, -15) != Z_OK) internal_fault("inflateInit2");
  inflating_ = true;
}

BackupReader::~BackupReader() {
  if (inflating_) inflateEnd(&z_);
  if (fd_ >= 0) ::close(fd_);
  OPENSSL_cleanse(plain_.data(), plain_.size());
}

bool BackupReader::read_file(std::uint8_t* out, size_t n) {
  while (n > 0) {
    if (file_pos_ == file_len_) {
      ssize_t r;
      do {
        r = ::read(fd_, file_buf_.data(), file_buf_.size());
      } while (r < 0 && errno == EINTR);
      if (r < 0) throw errno_error(errno);
      if (r == 0) return false;
      file_pos_ = 0;
      file_len_ = static_cast<size_t>(r);
      bytes_read_->fetch_add(static_cast<std::uint64_t>(r));
    }
    const size_t take = std::min(n, file_len_ - file_pos_);
    std::copy_n(file_buf_.data() + file_pos_, take, out);
    file_pos_ += take;
    out += take;
    n -= take;
  }
  return true;
}

bool BackupReader::next_segment() {
  if (last_) return false;
  std::uint8_t len_bytes[4];
  if (!read_file(len_bytes, 4)) damaged();
  const std::uint32_t len = u32le(len_bytes);
  if (len > kBackupMaxSegmentLength) damaged();
  plain_.resize(len);
  if (!read_file(plain_.data(), len)) damaged();
  if (len < kBackupTagSize) damaged();
  const size_t cipher_len = len - kBackupTagSize;
  std::array<std::uint8_t, kBackupTagSize> tag{};
  std::copy_n(plain_.data() + cipher_len, kBackupTagSize, tag.begin());
  const auto prefix = std::span(header_).subspan(kBackupNonceOffset, kBackupNoncePrefixSize);
  // Each attempt opens its own copy, since opening decrypts in place.
  std::vector<std::uint8_t> attempt = plain_;
  if (open_segment(key_, header_, backup_segment_nonce(prefix, counter_, false), attempt, cipher_len, tag.data())) {
    plain_.swap(attempt);
  } else if (open_segment(key_, header_, backup_segment_nonce(prefix, counter_, true), plain_, cipher_len,
                          tag.data())) {
    last_ = true;
  } else {
    damaged();
  }
  plain_.resize(cipher_len);
  plain_pos_ = 0;
  ++counter_;
  return true;
}

void BackupReader::read_stream(std::uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (stream_end_) damaged();
    if (z_.avail_in == 0) {
      while (plain_pos_ == plain_.size()) {
        if (!next_segment()) damaged();  // input ended before the DEFLATE stream did
      }
      const size_t take = std::min(kInflateInput, plain_.size() - plain_pos_);
      z_.next_in = plain_.data() + plain_pos_;
      z_.avail_in = static_cast<uInt>(take);
      plain_pos_ += take;
    }
    z_.next_out = out + got;
    z_.avail_out = static_cast<uInt>(n - got);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    got = n - z_.avail_out;
    if (rc == Z_STREAM_END) {
      stream_end_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      damaged();
    }
  }
}

BackupRecord BackupReader::read_record() {
  BackupRecord r;
  std::string json;
  try {
    std::uint8_t head[5];
    read_stream(head, 1);
    r.type = head[0];
    read_stream(head + 1, 4);
    const std::uint32_t json_len = u32le(head + 1);
    if (json_len > kBackupMaxJsonLength) damaged();
    json.resize(json_len);
    read_stream(reinterpret_cast<std::uint8_t*>(json.data()), json_len);
    read_stream(head + 1, 4);
    const std::uint32_t payload_len = u32le(head + 1);
    if (payload_len > kBackupMaxPayloadLength) damaged();
    r.payload.resize(payload_len);
    read_stream(reinterpret_cast<std::uint8_t*>(r.payload.data()), payload_len);
  } catch (const AppError&) {
    damaged();  // a read error of the file is damage too
  }
  try {
    r.value = json::parse_document(json);
  } catch (const JsonError& e) {
    throw AppError(e.what());
  }
  return r;
}

}  // namespace qs
