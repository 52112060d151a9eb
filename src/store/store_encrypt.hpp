// The "store-encrypt" thread: one pass over "mail" that seals the plain <id>.eml files an older
// store left behind, reporting its progress in the process-wide encryption status. It runs beside
// everything else (message files need no lock), is never joined, and ends after its pass.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace qs {

// Where the pass reports its status texts; set_encryption_status in the program.
using EncryptionStatusSink = std::function<void(std::string)>;

// The whole body of the thread. Reports "encrypting {}%" every 200 files, then "on" or the text
// with the number of files that could not be sealed (they are tried again at the next start).
// Never throws.
void encrypt_stored_files(const std::filesystem::path& mail_dir, const std::filesystem::path& data_dir);
void encrypt_stored_files(const std::filesystem::path& mail_dir, const std::filesystem::path& data_dir,
                          const EncryptionStatusSink& report);

// Starts the detached thread "store-encrypt" over <data_dir>/mail when the directory's key set is
// available and "mail" exists. Answers whether it started; a failure to start is not an error.
bool start_store_encrypt(const std::filesystem::path& data_dir);

}  // namespace qs
