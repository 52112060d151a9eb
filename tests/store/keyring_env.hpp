// A test's own data directory with QUILLSTORK_DATA_DIR pointing at it (so every keyring entry uses
// the test service), the key entries cleared and the encryption status reset. Runs against the real
// keyring of the private session that with_keyring.sh starts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "store/encryption_status.hpp"
#include "store/store_key.hpp"
#include "support/temp_dir.hpp"

namespace qs::test {

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("QUILLSTORK_DATA_DIR")) saved_env_ = old;
    ::setenv("QUILLSTORK_DATA_DIR", dir_.path().c_str(), 1);
    delete_key_credential(kStoreKeyUser);
    delete_key_credential(kRecoveryKeyUser);
    set_encryption_status("");
  }
  void TearDown() override {
    delete_key_credential(kStoreKeyUser);
    delete_key_credential(kRecoveryKeyUser);
    if (saved_env_) {
      ::setenv("QUILLSTORK_DATA_DIR", saved_env_->c_str(), 1);
    } else {
      ::unsetenv("QUILLSTORK_DATA_DIR");
    }
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> saved_env_;
};

}  // namespace qs::test
