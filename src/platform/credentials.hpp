// The system keyring (Secret Service through libsecret), as one small interface so unit tests may
// swap in an in-memory store. Entries are named by a service and a user name (libsecret attributes
// "service" and "user"); the service is "Quillstork", or "Quillstork-test" when QUILLSTORK_DATA_DIR
// is set to valid UTF-8 (an empty value counts), evaluated afresh on every call.
// Any thread may call; keyring calls are serialised and block the caller, so keep them off the GTK
// thread.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// A failure of the keyring itself; what() is the keyring's own description, one of the texts below.
class CredentialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace credential_texts {
// The Secret Service could not be reached (no session bus, no keyring daemon).
inline std::string cannot_access(std::string_view detail) {
  return "Couldn't access platform secure storage: " + std::string(detail);
}
// The keyring answered with an error (locked collection, refused request, ...).
inline std::string failure(std::string_view detail) {
  return "Platform secure storage failure: " + std::string(detail);
}
inline constexpr std::string_view kNotUtf8 = "Data is not UTF-8 encoded";
}  // namespace credential_texts

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret of an entry, or nullopt when the entry does not exist. Throws CredentialError (also
  // for a secret that is not valid UTF-8).
  virtual std::optional<std::string> read(const std::string& user) = 0;
  // Creates or replaces an entry. Throws CredentialError.
  virtual void write(const std::string& user, const std::string& secret) = 0;
  // Removes an entry; a missing entry is not an error. Throws CredentialError.
  virtual void remove(const std::string& user) = 0;
  // User names of every entry of the service (used to forget "account-*" entries).
  virtual std::vector<std::string> list_users() = 0;
};

// The service name, evaluated afresh on every call.
std::string credential_service_name();

// The process-wide store: libsecret unless a test installed another one.
CredentialStore& credential_store();
// Tests only: replaces the process-wide store (nullptr restores libsecret). Must not run while
// another thread uses the store.
void set_credential_store_for_tests(std::unique_ptr<CredentialStore> store);

// The libsecret store itself, for tests that must reach the real keyring even while another store
// is installed.
std::unique_ptr<CredentialStore> make_libsecret_store();

}  // namespace qs
