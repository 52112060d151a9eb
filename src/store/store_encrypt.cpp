#include "store/store_encrypt.hpp"

#include <pthread.h>

#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "store/encryption_status.hpp"
#include "store/file_key_cache.hpp"
#include "store/message_files.hpp"
#include "store/texts.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

struct Candidate {
  fs::path plain;
  std::int64_t account_id;
  std::int64_t id;
};

std::vector<Candidate> find_candidates(const fs::path& mail_dir) {
  std::vector<Candidate> out;
  for (const auto& account_entry : folder_entries(mail_dir)) {
    auto account_id = parse_layout_number(account_entry.path().filename().string());
    if (!account_id) continue;
    for (const auto& bucket : folder_entries(account_entry.path())) {
      for (const auto& file : folder_entries(bucket.path())) {
        std::error_code ec;
        if (!file.is_regular_file(ec) || file.is_symlink(ec)) continue;
        const fs::path& p = file.path();
        if (p.extension() != ".eml") continue;
        auto id = parse_layout_number(p.stem().string());
        if (!id) continue;
        out.push_back({p, *account_id, *id});
      }
    }
  }
  return out;
}

}  // namespace

void encrypt_stored_files(const fs::path& mail_dir, const fs::path& data_dir) {
  encrypt_stored_files(mail_dir, data_dir, [](std::string text) { set_encryption_status(std::move(text)); });
}

void encrypt_stored_files(const fs::path& mail_dir, const fs::path& data_dir, const EncryptionStatusSink& report) {
  const std::vector<Candidate> candidates = find_candidates(mail_dir);
  if (candidates.empty()) {
    report("on");
    return;
  }
  const size_t n = candidates.size();
  size_t failures = 0;
  for (size_t t = 0; t < n; ++t) {
    const Candidate& c = candidates[t];
    if (t % 200 == 0) report(store_texts::encrypting_percent(t * 100 / n));
    try {
      std::string bytes = read_file(c.plain);
      write_raw_message(data_dir, c.account_id, c.id, bytes);
    } catch (const std::exception&) {
      ++failures;
      continue;
    }
    std::error_code ec;
    bool removed = fs::remove(c.plain, ec);
    if (!removed) {
      // The message was deleted meanwhile: the sealed file just written belongs to nothing. When the
      // plain file is still there, both stay; the sealed one is what readers see.
      std::error_code exists_ec;
      if (!fs::exists(c.plain, exists_ec) && !exists_ec) {
        fs::remove(sealed_message_path(data_dir, c.account_id, c.id), exists_ec);
      }
    }
  }
  report(failures == 0 ? std::string("on") : store_texts::files_not_encrypted(failures));
}

bool start_store_encrypt(const fs::path& data_dir) {
  try {
    file_key_for(data_dir);
  } catch (const std::exception&) {
    return false;
  }
  const fs::path mail_dir = data_dir / "mail";
  std::error_code ec;
  if (!fs::is_directory(mail_dir, ec)) return false;
  try {
    std::thread worker([mail_dir, data_dir] {
      pthread_setname_np(pthread_self(), "store-encrypt");
      encrypt_stored_files(mail_dir, data_dir);
    });
    worker.detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace qs
