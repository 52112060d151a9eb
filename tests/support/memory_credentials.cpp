#include "support/memory_credentials.hpp"

#include <memory>

namespace qs::test {

std::optional<std::string> MemoryCredentialStore::read(const std::string& user) {
  std::lock_guard lock(mutex_);
  if (fail_reads) throw CredentialError(*fail_reads);
  auto it = entries_.find({credential_service_name(), user});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::write(const std::string& user, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (fail_writes) throw CredentialError(*fail_writes);
  ++writes;
  if (!drop_writes) entries_[{credential_service_name(), user}] = secret;
}

void MemoryCredentialStore::remove(const std::string& user) {
  std::lock_guard lock(mutex_);
  entries_.erase({credential_service_name(), user});
}

std::vector<std::string> MemoryCredentialStore::list_users() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> users;
  std::string service = credential_service_name();
  for (const auto& [k, v] : entries_) {
    if (k.first == service) users.push_back(k.second);
  }
  return users;
}

ScopedMemoryCredentials::ScopedMemoryCredentials() {
  auto store = std::make_unique<MemoryCredentialStore>();
  store_ = store.get();
  set_credential_store_for_tests(std::move(store));
}

ScopedMemoryCredentials::~ScopedMemoryCredentials() { set_credential_store_for_tests(nullptr); }

}  // namespace qs::test
