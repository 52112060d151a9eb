// A headless host over a fresh data directory in the private test keyring. QUILLSTORK_DATA_DIR
// points at the directory for the whole test (so every keyring entry uses the test service), and
// the program's key entries are cleared before and after, so each test starts as a first run.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "store/encryption_status.hpp"
#include "store/store_key.hpp"
#include "store/unlock_state.hpp"
#include "support/headless_host.hpp"
#include "support/temp_dir.hpp"

namespace qs::test {

// Points QUILLSTORK_DATA_DIR at a directory while it lives, then puts the old value back.
class DataDirEnv {
 public:
  explicit DataDirEnv(const std::filesystem::path& dir) {
    if (const char* old = ::getenv("QUILLSTORK_DATA_DIR")) saved_ = old;
    ::setenv("QUILLSTORK_DATA_DIR", dir.c_str(), 1);
  }
  ~DataDirEnv() {
    if (saved_) {
      ::setenv("QUILLSTORK_DATA_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("QUILLSTORK_DATA_DIR");
    }
  }
  DataDirEnv(const DataDirEnv&) = delete;
  DataDirEnv& operator=(const DataDirEnv&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Asks `pred` every 20 ms until it holds or `timeout` has passed; answers its last answer.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// REQUIRES: QUILLSTORK_DATA_DIR is set, so the test service's entries are the ones cleared.
inline void clear_program_keys() {
  delete_key_credential(kStoreKeyUser);
  delete_key_credential(kRecoveryKeyUser);
  set_encryption_status("");
  set_unlock_state("");
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_program_keys(); }
  void TearDown() override {
    host_.reset();
    clear_program_keys();
  }
  // Starts the host; with `run_setup` false nothing has run yet (no shared state, no window).
  HeadlessHost& start(bool run_setup = true) {
    host_.reset();  // one running program per data directory: the old one ends first
    host_ = std::make_unique<HeadlessHost>(dir_.path(), run_setup);
    if (run_setup && host_->setup_error()) ADD_FAILURE() << "setup failed: " << *host_->setup_error();
    return *host_;
  }
  HeadlessHost& host() { return *host_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  DataDirEnv env_{dir_.path()};
  std::unique_ptr<HeadlessHost> host_;
};

}  // namespace qs::test
