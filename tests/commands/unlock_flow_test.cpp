// From a start that finds the store key missing to a running program: the real setup hook opens
// the unlock window, the unlock window's state, the recovery key typed carelessly, and the real
// start routine run on the event-loop thread. Afterwards unlocking and starting again are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "commands/loop_shell.hpp"
#include "commands/recovery.hpp"
#include "shell/start.hpp"
#include "store/db.hpp"
#include "store/keyring_env.hpp"
#include "store/schema.hpp"
#include "store/start_again.hpp"
#include "store/store_key.hpp"
#include "store/texts.hpp"
#include "store/unlock.hpp"
#include "store/unlock_state.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

using UnlockFlow = test::KeyringTest;

TEST_F(UnlockFlow, DeletedStoreKeyToUnlockedProgram) {
  open_key_set(dir());
  const StoreKey store_key = read_store_key().value();
  const std::string recovery_key = read_secret(kRecoveryKeyUser).value();
  {
    Db db = open_database(dir() / "quillstork.db", kSharedCacheKib);
    apply_schema(db);
  }
  delete_key_credential(kStoreKeyUser);
  set_unlock_state("");

  test::LoopShell shell;
  shell.run_on_loop([&] { setup_app(shell); });

  UnlockStateAnswer state = unlock_state_answer();
  EXPECT_EQ(state.state, "unlock");
  EXPECT_TRUE(state.has_data);
  shell.run_on_loop([&] { EXPECT_EQ(shell.windows_, std::set<std::string>{"unlock"}); });
  EXPECT_EQ(read_encryption_status(), "off: " + std::string(store_texts::kKeyMissing));

  std::string typed = recovery_key;
  std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });
  std::replace(typed.begin(), typed.end(), '-', ' ');
  auto run_start = [&shell] { return run_start_on_main_thread(shell); };

  unlock_store(dir(), typed, shell.app_state() != nullptr, run_start);

  EXPECT_EQ(read_store_key(), store_key);
  ASSERT_NE(shell.app_state(), nullptr);
  shell.run_on_loop([&] { EXPECT_EQ(shell.windows_, std::set<std::string>{"main"}); });

  for (auto op : std::vector<std::function<void()>>{
           [&] { unlock_store(dir(), recovery_key, shell.app_state() != nullptr, run_start); },
           [&] { start_again(dir(), shell.app_state() != nullptr, run_start); }}) {
    try {
      op();
      ADD_FAILURE() << "not refused";
    } catch (const AppError& e) {
      EXPECT_EQ(std::string(e.what()), store_texts::kAlreadyOpen);
    }
  }
  EXPECT_TRUE(fs::exists(dir() / "quillstork.db"));
}

}  // namespace
}  // namespace qs
