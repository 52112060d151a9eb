// An in-memory keyring for unit tests that need what the real one cannot be made to do: refuse a
// write, refuse a read, or accept a write and keep nothing. Installed process-wide for the life of
// a ScopedMemoryCredentials; entries are keyed by service name and user like the real ones.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.hpp"

namespace qs::test {

class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& user) override;
  void write(const std::string& user, const std::string& secret) override;
  void remove(const std::string& user) override;
  std::vector<std::string> list_users() override;

  // Faults: a set text makes every read / write throw CredentialError with it.
  std::optional<std::string> fail_reads;
  std::optional<std::string> fail_writes;
  bool drop_writes = false;  // writes succeed but keep nothing
  int writes = 0;            // successful write() calls

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Installs a fresh MemoryCredentialStore; restores the real keyring when it goes out of scope.
class ScopedMemoryCredentials {
 public:
  ScopedMemoryCredentials();
  ~ScopedMemoryCredentials();
  ScopedMemoryCredentials(const ScopedMemoryCredentials&) = delete;
  ScopedMemoryCredentials& operator=(const ScopedMemoryCredentials&) = delete;
  MemoryCredentialStore& store() { return *store_; }

 private:
  MemoryCredentialStore* store_;
};

}  // namespace qs::test
