#include "store/recovery_key_install.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/data_dir.hpp"
#include "store/key_file.hpp"
#include "store/labels.hpp"
#include "store/recovery_key.hpp"
#include "store/store_key.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/wipe.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

KeyFile wrap_store_key(const std::array<std::uint8_t, 32>& store_key, std::string_view recovery_key) {
  std::string core = parse_recovery_key(recovery_key);
  WipeOnExit<std::string> wipe_core(core);
  auto salt = random_array<16>();
  SealKey wrapping = derive_wrapping_key(core, salt);
  Bytes wrapped = seal_bytes(wrapping, labels::kKeys, std::span<const std::uint8_t>(store_key));
  KeyFile file;
  file.salt = to_hex(salt.data(), salt.size());
  file.wrapped = to_hex(wrapped.data(), wrapped.size());
  return file;
}

}  // namespace

void install_recovery_key(const fs::path& data_dir, const std::array<std::uint8_t, 32>& store_key,
                          std::string_view recovery_key) {
  KeyFile file = wrap_store_key(store_key, recovery_key);
  create_data_dir(data_dir);
  const fs::path dest = data_dir / kKeyFileName;
  const fs::path tmp = atomic_temp_path(dest);
  std::optional<std::string> previous;
  try {
    previous = read_secret(kRecoveryKeyUser);
  } catch (const std::exception&) {
  }
  struct WipePrevious {
    std::optional<std::string>& text;
    ~WipePrevious() {
      if (text) wipe(*text);
    }
  } wipe_previous{previous};
  try {
    write_file_synced(tmp, format_key_file(file));
    save_credential(kRecoveryKeyUser, std::string(recovery_key));
  } catch (...) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw;
  }
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    // keys.json still holds the old wrapping: put the entry that opens it back.
    int err = errno;
    std::error_code ignored;
    fs::remove(tmp, ignored);
    try {
      if (previous) {
        save_credential(kRecoveryKeyUser, *previous);
      } else {
        delete_key_credential(kRecoveryKeyUser);
      }
    } catch (const std::exception&) {
    }
    throw errno_error(err);
  }
  sync_directory(data_dir);
}

}  // namespace qs
