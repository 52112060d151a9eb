#include "platform/credentials.hpp"

#include <mutex>

#include "platform/data_dir.hpp"

namespace qs {

namespace {

std::mutex g_override_mutex;
std::unique_ptr<CredentialStore> g_override;

}  // namespace

std::string credential_service_name() { return data_dir_from_environment() ? "Quillstork-test" : "Quillstork"; }

CredentialStore& credential_store() {
  static std::unique_ptr<CredentialStore> keyring = make_libsecret_store();
  std::lock_guard lock(g_override_mutex);
  return g_override ? *g_override : *keyring;
}

void set_credential_store_for_tests(std::unique_ptr<CredentialStore> store) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(store);
}

}  // namespace qs
