// The recovery key commands against the real keyring: the key file's text, replacing the key (and
// keeping keys.json and the keyring in agreement when the keyring refuses), saving it to a file, the
// saved flag, and the confirmation that a saved key asks for.
#include "commands/recovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "commands/texts.hpp"
#include "platform/confirm_fixture.hpp"
#include "platform/texts.hpp"
#include "store/encryption_status.hpp"
#include "store/key_file.hpp"
#include "store/keyring_env.hpp"
#include "store/labels.hpp"
#include "store/recovery_key.hpp"
#include "store/store_key.hpp"
#include "store/texts.hpp"
#include "store/unlock.hpp"
#include "support/memory_credentials.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

std::string sentence_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e.what();
  }
  return "<no error>";
}

// The store key that `recovery_key` opens from keys.json, or nullopt when it does not open it.
std::optional<StoreKey> unwrap(const fs::path& dir, const std::string& recovery_key) {
  KeyFile file = read_key_file(dir);
  try {
    Bytes key = open_sealed(derive_wrapping_key(parse_recovery_key(recovery_key), *decode_key_file_field(file.salt)),
                            labels::kKeys, *decode_key_file_field(file.wrapped));
    StoreKey out{};
    if (key.size() != out.size()) return std::nullopt;
    std::copy(key.begin(), key.end(), out.begin());
    return out;
  } catch (const AppError&) {
    return std::nullopt;
  }
}

class ScriptedDialogs : public FileDialogs {
 public:
  explicit ScriptedDialogs(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
  std::optional<fs::path> pick_save_path(const std::string& owner, const std::string& title,
                                         const std::string& proposed, const std::vector<FileFilter>& filters) override {
    ++asked;
    std::ostringstream out;
    out << owner << " | " << title << " | " << proposed;
    for (const FileFilter& f : filters) {
      out << " | " << f.name << ":";
      for (const std::string& e : f.extensions) out << " " << e;
    }
    shown = out.str();
    return answer_;
  }
  std::vector<fs::path> pick_open_files(const std::string&, const std::string&,
                                        const std::vector<FileFilter>&) override {
    return {};
  }
  std::optional<fs::path> pick_open_file(const std::string&, const std::string&,
                                         const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<fs::path> pick_folder(const std::string&, const std::string&) override { return std::nullopt; }
  int asked = 0;
  std::string shown;

 private:
  std::optional<fs::path> answer_;
};

TEST(RecoveryKeyFile, NineLinesEndedByCrLf) {
  std::tm date{};
  date.tm_year = 2025 - 1900;
  date.tm_mon = 2;
  date.tm_mday = 7;
  const std::string key = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345";
  std::string text = recovery_key_file_text(key, date, "DESKTOP-7");
  const std::vector<std::string> lines = {
      "Quillstork recovery key",
      "",
      "    ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345",
      "",
      "Made 7 March 2025 for the mail on DESKTOP-7.",
      "",
      "Quillstork asks for this key if the system is reinstalled or the drive moves to another computer, to unlock",
      "mail kept only on that computer. Mail on your email provider's servers can always be downloaded again.",
      "Keep it somewhere safe, away from the computer itself.",
  };
  size_t pos = 0;
  for (const std::string& line : lines) {
    size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << line;
    EXPECT_EQ(text.substr(pos, end - pos), line);
    pos = end + 2;
  }
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);  // no bare line feeds

  date.tm_mon = 11;
  date.tm_mday = 25;
  EXPECT_NE(recovery_key_file_text(key, date, "x").find("Made 25 December 2025 for the mail on x."), std::string::npos);
}

TEST(RecoveryKeyFile, TheComputerIsNamedByComputernameWhenUsable) {
  std::optional<std::string> saved;
  if (const char* v = ::getenv("COMPUTERNAME")) saved = v;
  struct Case {
    const char* value;  // nullptr: unset
    const char* name;
  } cases[] = {
      {nullptr, "this computer"},
      {"", "this computer"},
      {"\xff\xfe", "this computer"},
      {"DESKTOP-7", "DESKTOP-7"},
  };
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("COMPUTERNAME", c.value, 1);
    } else {
      ::unsetenv("COMPUTERNAME");
    }
    EXPECT_EQ(computer_name(), c.name) << (c.value ? c.value : "(unset)");
  }
  if (saved) {
    ::setenv("COMPUTERNAME", saved->c_str(), 1);
  } else {
    ::unsetenv("COMPUTERNAME");
  }
}

class RecoveryCommands : public test::KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    open_key_set(dir());
  }
  std::string kept_key() { return read_secret(kRecoveryKeyUser).value_or("(none)"); }
};

TEST_F(RecoveryCommands, ANewKeyReplacesTheOldOneEverywhere) {
  const std::string old_key = kept_key();
  const StoreKey store_key = read_store_key().value();
  recovery_saved(dir());

  const std::string new_key = recovery_new(dir(), "main", nullptr);

  EXPECT_NE(new_key, old_key);
  EXPECT_EQ(parse_recovery_key(new_key).size(), 26u);
  EXPECT_EQ(kept_key(), new_key);
  EXPECT_EQ(recovery_show(dir(), "main", nullptr), new_key);
  EXPECT_EQ(unwrap(dir(), new_key), store_key);
  EXPECT_EQ(unwrap(dir(), old_key), std::nullopt);
  RecoveryStatus status = recovery_status(dir());
  EXPECT_TRUE(status.exists);
  EXPECT_FALSE(status.saved);  // a new key is not saved yet
  EXPECT_EQ(status.status, "on");
  EXPECT_FALSE(fs::exists(dir() / "keys.tmp"));
  EXPECT_EQ(fs::status(dir() / "keys.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Only the new key unlocks the store once its key is lost.
  delete_key_credential(kStoreKeyUser);
  auto no_start = [] { return std::optional<std::string>(); };
  EXPECT_EQ(sentence_of([&] { unlock_store(dir(), old_key, false, no_start); }), store_texts::kNotThisMail);
  unlock_store(dir(), new_key, false, no_start);
  EXPECT_EQ(read_store_key(), store_key);
}

TEST_F(RecoveryCommands, TheSavedFlagAndTheStatus) {
  set_encryption_status("encrypting 40%");
  RecoveryStatus before = recovery_status(dir());
  EXPECT_TRUE(before.exists);
  EXPECT_FALSE(before.saved);
  EXPECT_EQ(before.status, "encrypting 40%");

  const std::string salt = read_key_file(dir()).salt;
  recovery_saved(dir());
  EXPECT_TRUE(recovery_status(dir()).saved);
  EXPECT_EQ(read_key_file(dir()).salt, salt);

  write_file_atomic(dir() / "keys.json", std::string_view("{\"version\": 1}"));
  RecoveryStatus damaged = recovery_status(dir());
  EXPECT_FALSE(damaged.exists);
  EXPECT_FALSE(damaged.saved);
  EXPECT_EQ(sentence_of([&] { recovery_saved(dir()); }), store_texts::kKeyFileDamaged);
  fs::remove(dir() / "keys.json");
  EXPECT_EQ(sentence_of([&] { recovery_saved(dir()); }), store_texts::kNoKeyFile);
}

TEST_F(RecoveryCommands, AKeyThatLeftTheKeyringOrALockedStoreCannotBeShown) {
  ScriptedDialogs dialogs(dir() / "key.txt");
  delete_key_credential(kRecoveryKeyUser);
  EXPECT_EQ(sentence_of([&] { recovery_show(dir(), "main", nullptr); }), command_texts::kKeyGone);
  EXPECT_EQ(sentence_of([&] { recovery_save_file(dir(), "main", dialogs); }), command_texts::kKeyGone);
  EXPECT_EQ(dialogs.asked, 0);

  // Locked: the cached load failure answers, even for a key that is in the keyring.
  save_credential(kRecoveryKeyUser, "ABCD");
  write_file_atomic(dir() / "quillstork.db", std::string(4096, 'z'));
  delete_key_credential(kStoreKeyUser);
  EXPECT_THROW(open_key_set(dir()), AppError);
  for (auto op : std::vector<std::function<void()>>{[&] { recovery_show(dir(), "main", nullptr); },
                                                    [&] { recovery_new(dir(), "main", nullptr); },
                                                    [&] { recovery_save_file(dir(), "main", dialogs); }}) {
    EXPECT_EQ(sentence_of(op), store_texts::kKeyMissing);
  }
  EXPECT_FALSE(fs::exists(dir() / "key.txt"));
}

TEST_F(RecoveryCommands, SavingTheKeyToAFile) {
  ::setenv("COMPUTERNAME", "DESKTOP-7", 1);
  const fs::path target = dir() / "chosen" / "my key.txt";
  fs::create_directories(target.parent_path());
  struct Case {
    const char* name;
    std::optional<fs::path> answer;
    std::string result;  // "true", "false" or the sentence
  } cases[] = {
      {"cancelled", std::nullopt, "false"},
      {"chosen", target, "true"},
      {"chosen again: replaced", target, "true"},
      {"a folder that does not exist", dir() / "missing" / "key.txt",
       io_error_text(std::error_code(ENOENT, std::generic_category()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialogs dialogs(c.answer);
    std::string result;
    try {
      result = recovery_save_file(dir(), "main", dialogs) ? "true" : "false";
    } catch (const AppError& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dialogs.shown, "main | Save your recovery key | Quillstork recovery key.txt | Text: txt");
  }
  const std::string text = read_file(target);
  EXPECT_EQ(text.substr(0, 31), "Quillstork recovery key\r\n\r\n    ");
  EXPECT_EQ(text.substr(31, 34), kept_key());
  EXPECT_NE(text.find(" for the mail on DESKTOP-7.\r\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::unsetenv("COMPUTERNAME");
}

// The keyring refuses the new recovery-key entry: keys.json must keep opening with the key the
// keyring still shows, and no half-installed key file may stay behind.
TEST(RecoveryKeyAgreement, ARefusedKeyringWriteLeavesTheOldPairInPlace) {
  test::TempDir dir;
  test::ScopedMemoryCredentials keyring;
  open_key_set(dir.path());
  const std::string old_key = keyring.store().read("recovery-key").value();
  const std::string keys_json = read_file(dir.path() / "keys.json");

  keyring.store().fail_writes = "Platform secure storage failure: the collection is locked";
  EXPECT_EQ(sentence_of([&] { recovery_new(dir.path(), "main", nullptr); }),
            store_texts::save_key_failed("Platform secure storage failure: the collection is locked"));
  EXPECT_EQ(read_file(dir.path() / "keys.json"), keys_json);
  EXPECT_EQ(keyring.store().read("recovery-key"), old_key);
  EXPECT_FALSE(fs::exists(dir.path() / "keys.tmp"));

  // The loader writes a missing keys.json the same way.
  fs::remove(dir.path() / "keys.json");
  EXPECT_THROW(open_key_set(dir.path()), AppError);
  EXPECT_FALSE(fs::exists(dir.path() / "keys.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "keys.tmp"));
  keyring.store().fail_writes.reset();
  open_key_set(dir.path());
  const std::string new_key = keyring.store().read("recovery-key").value();
  EXPECT_NE(new_key, old_key);
  EXPECT_TRUE(unwrap(dir.path(), new_key).has_value());
}

// With the test switch off the confirmation really asks, once the key is marked saved.
class ConfirmedRecovery : public RecoveryCommands {
 protected:
  void SetUp() override {
    RecoveryCommands::SetUp();
    switch_off_.emplace();
    open_key_set(dir());  // the entries now live under the service "Quillstork"
  }
  void TearDown() override {
    delete_key_credential(kStoreKeyUser);
    delete_key_credential(kRecoveryKeyUser);
    switch_off_.reset();
    RecoveryCommands::TearDown();
  }
  std::optional<test::WithoutTestSwitch> switch_off_;
  test::PrivatePam pam_;
};

TEST_F(ConfirmedRecovery, AKeyNotYetSavedIsShownWithoutAsking) {
  auto prompt = std::make_shared<test::ScriptedPrompt>(std::nullopt);
  EXPECT_EQ(recovery_show(dir(), "main", prompt, pam_.setup()), kept_key());
  EXPECT_EQ(prompt->asked, 0);
}

TEST_F(ConfirmedRecovery, ASavedKeyAsksTheSignedInUserFirst) {
  recovery_saved(dir());
  const std::string key = kept_key();
  struct Case {
    const char* name;
    std::shared_ptr<PasswordPrompt> prompt;
    std::string answer;
  } cases[] = {
      {"dismissed", std::make_shared<test::ScriptedPrompt>(std::nullopt), "cancelled"},
      {"wrong password", std::make_shared<test::ScriptedPrompt>("wrong"), std::string(platform_texts::kWrongPassword)},
      {"dialog cannot be shown", std::make_shared<test::BrokenPrompt>(),
       "The system could not ask for your password (error no display)"},
      {"no dialog installed", nullptr, platform_texts::cannot_ask_password("no password dialog")},
      {"right password", std::make_shared<test::ScriptedPrompt>(test::kRightPassword), key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    try {
      answer = recovery_show(dir(), "main", c.prompt, pam_.setup());
    } catch (const AppError& e) {
      answer = e.what();
    }
    EXPECT_EQ(answer, c.answer);
    if (auto* scripted = dynamic_cast<test::ScriptedPrompt*>(c.prompt.get())) {
      EXPECT_EQ(scripted->asked, 1);
      EXPECT_EQ(scripted->last_message, command_texts::kShowPrompt);
    }
  }
}

TEST_F(ConfirmedRecovery, ReplacingASavedKeyAsksToo) {
  recovery_saved(dir());
  const std::string old_key = kept_key();
  auto refuse = std::make_shared<test::ScriptedPrompt>(std::nullopt);
  EXPECT_EQ(sentence_of([&] { recovery_new(dir(), "main", refuse, pam_.setup()); }), "cancelled");
  EXPECT_EQ(kept_key(), old_key);
  auto wrong = std::make_shared<test::ScriptedPrompt>("wrong");
  EXPECT_EQ(sentence_of([&] { recovery_new(dir(), "main", wrong, pam_.setup()); }), platform_texts::kWrongPassword);
  EXPECT_EQ(kept_key(), old_key);
  EXPECT_EQ(refuse->last_message, command_texts::kNewPrompt);

  auto confirm = std::make_shared<test::ScriptedPrompt>(test::kRightPassword);
  const std::string new_key = recovery_new(dir(), "main", confirm, pam_.setup());
  EXPECT_EQ(confirm->asked, 1);
  EXPECT_EQ(kept_key(), new_key);
  // The new key is not marked saved, so showing it asks nothing.
  auto untouched = std::make_shared<test::ScriptedPrompt>(std::nullopt);
  EXPECT_EQ(recovery_show(dir(), "main", untouched, pam_.setup()), new_key);
  EXPECT_EQ(untouched->asked, 0);
}

}  // namespace
}  // namespace qs
