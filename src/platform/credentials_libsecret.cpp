// The keyring through libsecret: one schema with the attributes "service" and "user"; the item's
// label is "<user>.<service>", the name other programs of this system show.
#include <libsecret/secret.h>

#include <mutex>

#include "platform/credentials.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.quillstork.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

// Attributes naming entries; the strings are borrowed, so the table must not outlive them.
class Attributes {
 public:
  explicit Attributes(const std::string& service, const std::string* user = nullptr)
      : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    if (user) g_hash_table_insert(table_, const_cast<char*>("user"), const_cast<char*>(user->c_str()));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

[[noreturn]] void throw_keyring_error(GError* err) {
  std::string detail = "unknown error";
  bool no_access = false;
  if (err != nullptr) {
    // A D-Bus error from the daemon carries its remote name in front of the message.
    g_dbus_error_strip_remote_error(err);
    detail = err->message;
    no_access = err->domain == G_IO_ERROR || g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
                g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED);
    g_error_free(err);
  }
  throw CredentialError(no_access ? credential_texts::cannot_access(detail) : credential_texts::failure(detail));
}

// libsecret shares one connection to the Secret Service; one call at a time keeps it simple.
std::mutex& keyring_mutex() {
  static std::mutex m;
  return m;
}

class LibsecretStore final : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& user) override {
    std::lock_guard lock(keyring_mutex());
    std::string service = credential_service_name();
    Attributes attrs(service, &user);
    GError* err = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs.get(), nullptr, &err);
    if (err != nullptr) throw_keyring_error(err);
    if (value == nullptr) return std::nullopt;
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    std::string secret(data, len);
    secret_value_unref(value);
    if (!is_valid_utf8(secret)) throw CredentialError(std::string(credential_texts::kNotUtf8));
    return secret;
  }

  void write(const std::string& user, const std::string& secret) override {
    std::lock_guard lock(keyring_mutex());
    std::string service = credential_service_name();
    Attributes attrs(service, &user);
    std::string label = user + "." + service;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* err = nullptr;
    gboolean ok = secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     value, nullptr, &err);
    secret_value_unref(value);
    if (!ok || err != nullptr) throw_keyring_error(err);
  }

  void remove(const std::string& user) override {
    std::lock_guard lock(keyring_mutex());
    std::string service = credential_service_name();
    Attributes attrs(service, &user);
    GError* err = nullptr;
    secret_password_clearv_sync(schema(), attrs.get(), nullptr, &err);  // false: nothing to remove
    if (err != nullptr) throw_keyring_error(err);
  }

  // Asks the Secret Service directly: libsecret's own search builds an item proxy per entry and
  // leaks a little memory for each one.
  std::vector<std::string> list_users() override {
    std::lock_guard lock(keyring_mutex());
    const std::string service = credential_service_name();
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus == nullptr) throw_keyring_error(err);

    GVariantBuilder attrs;
    g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attrs, "{ss}", "xdg:schema", schema()->name);
    g_variant_builder_add(&attrs, "{ss}", "service", service.c_str());
    GVariant* found = g_dbus_connection_call_sync(
        bus, kSecretBus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &attrs), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (found == nullptr) {
      g_object_unref(bus);
      throw_keyring_error(err);
    }
    std::vector<std::string> users;
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    g_variant_get(found, "(aoao)", &unlocked, &locked);
    for (GVariantIter* paths : {unlocked, locked}) {
      const gchar* path = nullptr;
      while (g_variant_iter_next(paths, "&o", &path)) {
        if (auto user = item_user(bus, path)) users.push_back(std::move(*user));
      }
      g_variant_iter_free(paths);
    }
    g_variant_unref(found);
    g_object_unref(bus);
    return users;
  }

 private:
  static constexpr const char* kSecretBus = "org.freedesktop.secrets";

  // The "user" attribute of one item; nullopt when the item went away or has none.
  static std::optional<std::string> item_user(GDBusConnection* bus, const char* path) {
    GVariant* reply = g_dbus_connection_call_sync(bus, kSecretBus, path, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> user;
    const gchar* text = nullptr;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}")) && g_variant_lookup(value, "user", "&s", &text)) {
      user = text;
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return user;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_libsecret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace qs
