#include "jobs/backup_format.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <thread>

#include "jobs/texts.hpp"
#include "util/app_error.hpp"
#include "util/json_write.hpp"
#include "util/parallel.hpp"

namespace qs {

namespace {

void put_u32le(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

BackupKey::~BackupKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

void derive_backup_key(std::string_view password, std::span<const std::uint8_t, 16> salt, std::uint32_t m_cost,
                       std::uint32_t t_cost, std::uint32_t p_cost, BackupKey& key) {
  if (m_cost > 1048576 || t_cost > 16 || p_cost < 1 || p_cost > 8) throw AppError(std::string(job_texts::kNotBackup));
  if (m_cost < 8 || m_cost < 8 * p_cost) throw AppError(std::string(job_texts::kMemoryCostSmall));
  if (t_cost == 0) throw AppError(std::string(job_texts::kTimeCostSmall));
  if (password.size() >= (std::uint64_t{1} << 32)) throw AppError(std::string(job_texts::kPasswordLong));
  const int rc = argon2id_hash_raw(t_cost, m_cost, p_cost, password.data(), password.size(), salt.data(), salt.size(),
                                   key.bytes.data(), key.bytes.size());
  if (rc != ARGON2_OK) throw AppError(argon2_error_message(rc));
}

std::array<std::uint8_t, 16> backup_key_check(const BackupKey& key) {
  std::array<std::uint8_t, 32> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.bytes.data(), static_cast<int>(key.bytes.size()),
       reinterpret_cast<const unsigned char*>(kBackupKeyCheckLabel.data()), kBackupKeyCheckLabel.size(), mac.data(),
       &len);
  std::array<std::uint8_t, 16> check{};
  std::copy_n(mac.begin(), 16, check.begin());
  OPENSSL_cleanse(mac.data(), mac.size());
  return check;
}

BackupHeader backup_header(std::span<const std::uint8_t, 16> salt, std::uint32_t m_cost, std::uint32_t t_cost,
                           std::uint32_t p_cost, std::span<const std::uint8_t, kBackupNoncePrefixSize> nonce_prefix) {
  BackupHeader h{};
  std::copy(kBackupMagic.begin(), kBackupMagic.end(), h.begin());
  std::copy(salt.begin(), salt.end(), h.begin() + kBackupSaltOffset);
  const std::uint32_t costs[] = {m_cost, t_cost, p_cost};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t b = 0; b < 4; ++b) {
      h[kBackupCostOffset + 4 * i + b] = static_cast<std::uint8_t>(costs[i] >> (8 * b));
    }
  }
  std::copy(nonce_prefix.begin(), nonce_prefix.end(), h.begin() + kBackupNonceOffset);
  return h;
}

std::array<std::uint8_t, 12> backup_segment_nonce(std::span<const std::uint8_t> prefix, std::uint32_t counter,
                                                  bool final) {
  std::array<std::uint8_t, 12> n{};
  std::copy_n(prefix.begin(), kBackupNoncePrefixSize, n.begin());
  n[7] = static_cast<std::uint8_t>(counter >> 24);
  n[8] = static_cast<std::uint8_t>(counter >> 16);
  n[9] = static_cast<std::uint8_t>(counter >> 8);
  n[10] = static_cast<std::uint8_t>(counter);
  n[11] = final ? 1 : 0;
  return n;
}

bool is_restorable_setting(std::string_view key) {
  static constexpr std::string_view kLocal[] = {"layout",      "columns",        "list_side",      "list_stack",
                                                "remote_port", "remote_enabled", "remote_lan_only"};
  for (std::string_view k : kLocal) {
    if (key == k) return false;
  }
  return !key.starts_with("archive_local_");
}

std::string rfc3339_local_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const std::time_t secs = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(since).count());
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (nanos != 0) {
    std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(nanos));
    std::string frac = buf;
    if (nanos % 1000000 == 0) {
      frac.resize(3);
    } else if (nanos % 1000 == 0) {
      frac.resize(6);
    }
    out += "." + frac;
  }
  const long off = tm.tm_gmtoff;
  const long a = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  return out + buf;
}

BackupSegmentWriter::BackupSegmentWriter(const BackupKey& key, const BackupHeader& header, OutFile& out)
    : key_(key), header_(header), out_(out) {
  plain_.reserve(kBackupSegmentPlain + 64 * 1024);
}

void BackupSegmentWriter::write(std::span<const std::uint8_t> bytes) {
  plain_.insert(plain_.end(), bytes.begin(), bytes.end());
  // A full segment is cut only when a byte follows it, so the final segment is never empty.
  while (plain_.size() > kBackupSegmentPlain) seal(kBackupSegmentPlain, false);
}

void BackupSegmentWriter::finish() {
  seal(plain_.size(), true);
  out_.flush();
}

void BackupSegmentWriter::seal(size_t count, bool final) {
  if (full_) throw AppError(std::string(job_texts::kBackupTooLarge));
  const auto nonce =
      backup_segment_nonce(std::span(header_).subspan(kBackupNonceOffset, kBackupNoncePrefixSize), counter_, final);
  CipherCtx c;
  int len = 0;
  std::array<std::uint8_t, kBackupTagSize> tag{};
  std::uint8_t* data = plain_.data();
  const bool ok = c.ctx &&
                  EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key_.bytes.data(), nonce.data()) == 1 &&
                  EVP_EncryptUpdate(c.ctx, nullptr, &len, header_.data(), static_cast<int>(header_.size())) == 1 &&
                  (count == 0 || EVP_EncryptUpdate(c.ctx, data, &len, data, static_cast<int>(count)) == 1) &&
                  EVP_EncryptFinal_ex(c.ctx, data + count, &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kBackupTagSize, tag.data()) == 1;
  if (!ok) throw AppError(std::string(job_texts::kEncryptionFailed));
  std::string length;
  put_u32le(length, static_cast<std::uint32_t>(count + kBackupTagSize));
  out_.write(length);
  out_.write(std::string_view(reinterpret_cast<const char*>(plain_.data()), count));
  out_.write(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()));
  plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(count));
  if (counter_ == 0xFFFFFFFFu) {
    full_ = true;
    throw AppError(std::string(job_texts::kBackupTooLarge));
  }
  ++counter_;
}

namespace {

constexpr size_t kDeflateWindow = 32 * 1024;
// Level 6 deflates about 25 MB/s of mail a thread: a backup keeps up with the disk only on every processor.
const unsigned kDeflateThreads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);

// One piece of the stream: primed with `dictionary`, ended by a sync flush (or by the end of the
// stream when `last`).
std::string deflate_piece(std::string_view dictionary, std::string_view input, bool last) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) internal_fault("deflateInit2");
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, deflateEnd);
  if (!dictionary.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                  static_cast<uInt>(dictionary.size())) != Z_OK) {
    internal_fault("deflateSetDictionary");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(input.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(out.size() - used);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc == Z_STREAM_ERROR) internal_fault("deflate");
    used = out.size() - z.avail_out;
    if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  out.resize(used);
  return out;
}

}  // namespace

BackupRecordWriter::BackupRecordWriter(BackupSegmentWriter& segments) : segments_(segments) {
  collected_.reserve(kBackupDeflateBatch);
}

BackupRecordWriter::~BackupRecordWriter() {
  if (running_.valid()) running_.wait();
  OPENSSL_cleanse(collected_.data(), collected_.size());
  OPENSSL_cleanse(window_.data(), window_.size());
}

void BackupRecordWriter::write_record(BackupRecordType type, const nlohmann::json& object, std::string_view payload) {
  const std::string json = json::write_compact(object);
  std::string head;
  head += static_cast<char>(type);
  put_u32le(head, static_cast<std::uint32_t>(json.size()));
  head += json;
  put_u32le(head, static_cast<std::uint32_t>(payload.size()));
  add(head);
  add(payload);
}

void BackupRecordWriter::finish() {
  start_batch(true);
  write_done_batch();
  segments_.finish();
}

void BackupRecordWriter::add(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), kBackupDeflateBatch - collected_.size());
    collected_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (collected_.size() == kBackupDeflateBatch) start_batch(false);
  }
}

void BackupRecordWriter::write_done_batch() {
  if (!running_.valid()) return;
  for (const std::string& piece : running_.get())
    segments_.write(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
}

void BackupRecordWriter::start_batch(bool final) {
  // The bytes before the batch, then the batch: each piece's dictionary is what precedes it.
  std::string text = window_ + collected_;
  OPENSSL_cleanse(collected_.data(), collected_.size());
  collected_.clear();
  const size_t begin = window_.size();
  OPENSSL_cleanse(window_.data(), window_.size());
  window_ = text.substr(text.size() - std::min(text.size(), kDeflateWindow));
  write_done_batch();
  running_ = std::async(std::launch::async, [text = std::move(text), begin, final]() mutable {
    const size_t pieces = std::max<size_t>(1, (text.size() - begin + kBackupDeflatePiece - 1) / kBackupDeflatePiece);
    std::vector<std::string> out(pieces);
    const std::string_view all(text);
    parallel_for(
        pieces,
        [&](size_t i) {
          const size_t start = begin + i * kBackupDeflatePiece;
          const size_t from = start - std::min(start, kDeflateWindow);
          out[i] = deflate_piece(all.substr(from, start - from), all.substr(start, kBackupDeflatePiece),
                                 final && i + 1 == pieces);
        },
        kDeflateThreads);
    OPENSSL_cleanse(text.data(), text.size());
    return out;
  });
}

}  // namespace qs
