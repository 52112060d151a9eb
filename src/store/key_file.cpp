#include "store/key_file.hpp"

#include <nlohmann/json.hpp>

#include "platform/data_dir.hpp"
#include "store/labels.hpp"
#include "store/recovery_key.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"
#include "util/wipe.hpp"

namespace qs {

namespace {

std::string json_string(const std::string& s) { return nlohmann::json(s).dump(); }

}  // namespace

std::recursive_mutex& key_file_mutex() {
  static std::recursive_mutex m;
  return m;
}

KeyFile parse_key_file(std::string_view text) {
  static const json::RecordReader<KeyFile> reader = json::RecordReader<KeyFile>("KeyFile")
                                                        .required("version", &KeyFile::version)
                                                        .required("salt", &KeyFile::salt)
                                                        .required("wrapped", &KeyFile::wrapped)
                                                        .required("saved", &KeyFile::saved);
  json::Value v = json::parse_document(text);
  if (!v.is_object()) json::throw_invalid_type(v, reader.expecting());
  return reader.read(v);
}

std::string format_key_file(const KeyFile& file) {
  return "{\n  \"version\": " + std::to_string(file.version) + ",\n  \"salt\": " + json_string(file.salt) +
         ",\n  \"wrapped\": " + json_string(file.wrapped) + ",\n  \"saved\": " + (file.saved ? "true" : "false") +
         "\n}";
}

void save_key_file(const std::filesystem::path& data_dir, const KeyFile& file) {
  write_file_atomic(data_dir / kKeyFileName, format_key_file(file));
}

void write_key_file(const std::filesystem::path& data_dir, const std::array<std::uint8_t, 32>& store_key,
                    std::string_view recovery_key) {
  std::string core = parse_recovery_key(recovery_key);
  WipeOnExit<std::string> wipe_core(core);
  auto salt = random_array<16>();
  SealKey wrapping = derive_wrapping_key(core, salt);
  Bytes wrapped = seal_bytes(wrapping, labels::kKeys, std::span<const std::uint8_t>(store_key));
  KeyFile file;
  file.salt = to_hex(salt.data(), salt.size());
  file.wrapped = to_hex(wrapped.data(), wrapped.size());
  create_data_dir(data_dir);
  save_key_file(data_dir, file);
}

KeyFile read_key_file(const std::filesystem::path& data_dir) {
  std::string text;
  try {
    text = read_file(data_dir / kKeyFileName);
  } catch (const AppError& e) {
    throw AppError(std::string(store_texts::kNoKeyFile), e.what());
  }
  try {
    return parse_key_file(text);
  } catch (const JsonError& e) {
    throw AppError(std::string(store_texts::kKeyFileDamaged), e.what());
  }
}

void mark_key_file_saved(const std::filesystem::path& data_dir) {
  std::lock_guard lock(key_file_mutex());
  KeyFile file = read_key_file(data_dir);
  file.saved = true;
  save_key_file(data_dir, file);
}

std::optional<Bytes> decode_key_file_field(std::string_view hex) {
  auto raw = from_hex(hex);
  if (!raw) return std::nullopt;
  return Bytes(raw->begin(), raw->end());
}

}  // namespace qs
