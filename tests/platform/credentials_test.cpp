// The keyring through libsecret, in the private session that with_keyring.sh starts.
#include "platform/credentials.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace qs {
namespace {

// Sets or clears QUILLSTORK_DATA_DIR for one test and restores it afterwards.
class DataDirEnv {
 public:
  explicit DataDirEnv(const char* value) {
    if (const char* old = ::getenv("QUILLSTORK_DATA_DIR")) saved_ = old;
    if (value) {
      ::setenv("QUILLSTORK_DATA_DIR", value, 1);
    } else {
      ::unsetenv("QUILLSTORK_DATA_DIR");
    }
  }
  ~DataDirEnv() {
    if (saved_) {
      ::setenv("QUILLSTORK_DATA_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("QUILLSTORK_DATA_DIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

std::string secret_tool_lookup(const std::string& service, const std::string& user) {
  std::string cmd = "secret-tool lookup service " + service + " user " + user;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "(popen failed)";
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  return std::string(buf, n);
}

TEST(Credentials, ServiceNameFollowsTheDataDirectorySwitch) {
  struct Case {
    const char* name;
    const char* value;
    const char* service;
  } cases[] = {
      {"unset", nullptr, "Quillstork"},
      {"empty", "", "Quillstork-test"},
      {"a path", "/tmp/qs", "Quillstork-test"},
      {"not UTF-8", "/tmp/\xff", "Quillstork"},
  };
  for (const Case& c : cases) {
    DataDirEnv env(c.value);
    EXPECT_EQ(credential_service_name(), c.service) << c.name;
  }
}

TEST(Credentials, EntriesLiveInTheRealKeyring) {
  DataDirEnv env("");
  CredentialStore& store = credential_store();
  store.remove("account-7");
  EXPECT_EQ(store.read("account-7"), std::nullopt);

  store.write("account-7", "first");
  store.write("account-7", "pässword with ünicode");
  EXPECT_EQ(store.read("account-7"), "pässword with ünicode");
  EXPECT_EQ(secret_tool_lookup("Quillstork-test", "account-7"), "pässword with ünicode");
  std::vector<std::string> users = store.list_users();
  EXPECT_EQ(std::count(users.begin(), users.end(), "account-7"), 1);

  {
    DataDirEnv real(nullptr);  // the other service does not see it
    EXPECT_EQ(credential_store().read("account-7"), std::nullopt);
  }

  store.remove("account-7");
  store.remove("account-7");  // gone already: not an error
  EXPECT_EQ(store.read("account-7"), std::nullopt);
  EXPECT_EQ(secret_tool_lookup("Quillstork-test", "account-7"), "");
}

TEST(Credentials, ASecretThatIsNotTextIsAReadingFailure) {
  DataDirEnv env("");
  CredentialStore& store = credential_store();
  store.write("account-8", std::string("\xff\xfe", 2));
  try {
    store.read("account-8");
    ADD_FAILURE() << "read a secret that is not UTF-8";
  } catch (const CredentialError& e) {
    EXPECT_STREQ(e.what(), "Data is not UTF-8 encoded");
  }
  store.remove("account-8");
}

TEST(Credentials, NoKeyringIsAnAccessFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh child, without a session bus: every call must fail with the access text, not crash.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qs-no-bus", 1);
        ::setenv("QUILLSTORK_DATA_DIR", "", 1);
        auto store = make_libsecret_store();
        try {
          store->read("store-key");
        } catch (const CredentialError& e) {
          std::string text = e.what();
          std::fprintf(stderr, "%s\n", text.c_str());
          std::_Exit(text.rfind("Couldn't access platform secure storage: ", 0) == 0 ? 0 : 3);
        }
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qs
