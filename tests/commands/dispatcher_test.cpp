// The dispatcher as a page meets it: which names are commands, which answer at once, and the exact
// rejection texts of argument reading, through the real dispatcher behind the headless host.
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "commands/runtime.hpp"
#include "commands/texts.hpp"
#include "host_fixture.hpp"
#include "mail/texts.hpp"
#include "support/headless_shell.hpp"
#include "util/json_write.hpp"

namespace qs::test {
namespace {

const std::set<std::string> kSynchronous = {"recovery_status", "recovery_saved", "job_status", "job_cancel",
                                            "job_dismiss",     "unlock_state",   "quit_app"};

TEST(CommandTable, HasTheFiftyFiveNamesWithSevenSynchronous) {
  auto names = command_names();
  EXPECT_EQ(names.size(), 55u);
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  std::set<std::string> sync;
  for (auto n : names) {
    EXPECT_GE(n.size(), 8u) << n;
    EXPECT_LE(n.size(), 22u) << n;
    if (command_kind(n) == CommandKind::Synchronous) sync.emplace(n);
  }
  EXPECT_EQ(sync, kSynchronous);
}

// Every command, called with no arguments before the start routine ran: synchronous ones have
// answered on the calling thread when dispatch_command returns, the others answer later from a
// runtime thread; none is ever "not found".
class CommandTableRun : public HostTest {};

TEST_F(CommandTableRun, SynchronousCommandsAnswerInsideTheDispatcher) {
  // A host that ran nothing: it only points the data directory at this test's own (start_again,
  // called without arguments, does its work there).
  HeadlessHost& host = start(/*run_setup=*/false);
  HeadlessShell& shell = host.shell();
  for (auto name : command_names()) {
    struct Seen {
      std::mutex m;
      std::condition_variable cv;
      bool answered = false;
      bool on_runtime = false;
      std::thread::id thread;
      std::string text;
    };
    auto seen = std::make_shared<Seen>();
    const auto caller = std::this_thread::get_id();
    bool handled = dispatch_command(shell, CommandCall{std::string(name), nlohmann::json::object(), "main"},
                                    [seen](bool, std::string text) {
                                      std::lock_guard l(seen->m);
                                      seen->answered = true;
                                      seen->thread = std::this_thread::get_id();
                                      seen->on_runtime = Runtime::get().on_runtime_thread();
                                      seen->text = std::move(text);
                                      seen->cv.notify_all();
                                    });
    EXPECT_TRUE(handled) << name;
    bool sync = kSynchronous.count(std::string(name)) != 0;
    if (sync) {
      std::lock_guard l(seen->m);
      EXPECT_TRUE(seen->answered) << name;
      EXPECT_EQ(seen->thread, caller) << name;
    }
    std::unique_lock l(seen->m);
    ASSERT_TRUE(seen->cv.wait_for(l, std::chrono::seconds(30), [&] { return seen->answered; })) << name;
    EXPECT_EQ(seen->on_runtime, !sync) << name;
    EXPECT_EQ(seen->text.find("not found"), std::string::npos) << name << ": " << seen->text;
  }
}

TEST(CommandTable, WindowCommandsNeedAWindow) {
  HeadlessShell shell;
  std::promise<std::string> text;
  dispatch_command(shell, CommandCall{"pick_image", nlohmann::json::object(), ""},
                   [&](bool, std::string t) { text.set_value(std::move(t)); });
  EXPECT_EQ(text.get_future().get(), json::json_string(command_texts::kNotAWindow));
}

TEST(CommandTable, UnknownNameIsLeftToTheShell) {
  HeadlessShell shell;
  bool answered = false;
  EXPECT_FALSE(
      dispatch_command(shell, CommandCall{"getMessage", nullptr, "main"}, [&](bool, std::string) { answered = true; }));
  EXPECT_FALSE(answered);
}

// One host for every reading case: reading never changes anything the next case reads.
class Rejections : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    env_ = new DataDirEnv(dir_->path());
    clear_program_keys();
    host_ = new HeadlessHost(dir_->path());
    ASSERT_FALSE(host_->setup_error());
  }
  static void TearDownTestSuite() {
    delete host_;
    clear_program_keys();
    delete env_;
    delete dir_;
  }
  static TempDir* dir_;
  static DataDirEnv* env_;
  static HeadlessHost* host_;
};
TempDir* Rejections::dir_ = nullptr;
DataDirEnv* Rejections::env_ = nullptr;
HeadlessHost* Rejections::host_ = nullptr;

struct RejectCase {
  const char* what;
  const char* command;
  const char* args;  // the page's JSON text
  const char* text;  // the rejection sentence
};

const std::string kGone(mail_texts::kMessageGone);

TEST_F(Rejections, ExactTexts) {
  const RejectCase cases[] = {
      // Names are matched exactly.
      {"other style", "getMessage", "{}", "Command getMessage not found"},
      {"letter case", "Get_message", "{}", "Command Get_message not found"},
      {"trailing blank", "get_message ", "{}", "Command get_message  not found"},
      {"empty name", "", "{}", "Command  not found"},
      // Integers.
      {"boolean for i64", "get_message", R"({"id": true})",
       "invalid args `id` for command `get_message`: invalid type: boolean `true`, expected i64"},
      {"whole float", "get_message", R"({"id": 2.0})",
       "invalid args `id` for command `get_message`: invalid type: floating point `2.0`, expected i64"},
      {"exponent", "get_message", R"({"id": 1e3})",
       "invalid args `id` for command `get_message`: invalid type: floating point `1000.0`, expected i64"},
      {"fraction", "get_message", R"({"id": 0.5})",
       "invalid args `id` for command `get_message`: invalid type: floating point `0.5`, expected i64"},
      {"one above i64", "get_message", R"({"id": 9223372036854775808})",
       "invalid args `id` for command `get_message`: invalid value: integer `9223372036854775808`, expected i64"},
      {"null for required", "get_message", R"({"id": null})",
       "invalid args `id` for command `get_message`: invalid type: null, expected i64"},
      {"string with quotes", "get_message", R"({"id": "a\"b\\c"})",
       R"(invalid args `id` for command `get_message`: invalid type: string "a\"b\\c", expected i64)"},
      {"array for i64", "get_message", R"({"id": [5]})",
       "invalid args `id` for command `get_message`: invalid type: sequence, expected i64"},
      {"object for i64", "get_message", R"({"id": {}})",
       "invalid args `id` for command `get_message`: invalid type: map, expected i64"},
      {"missing key", "get_message", "{}",
       "invalid args `id` for command `get_message`: command get_message missing required key id"},
      {"array payload has no members", "get_message", "[5]",
       "invalid args `id` for command `get_message`: command get_message missing required key id"},
      {"number payload has no members", "get_message", "7",
       "invalid args `id` for command `get_message`: command get_message missing required key id"},
      {"key case matters", "get_message", R"({"Id": 5})",
       "invalid args `id` for command `get_message`: command get_message missing required key id"},
      // Unsigned and port.
      {"negative usize", "open_attachment", R"({"id": 1, "index": -1})",
       "invalid args `index` for command `open_attachment`: invalid value: integer `-1`, expected usize"},
      {"float usize", "open_attachment", R"({"id": 1, "index": 1.5})",
       "invalid args `index` for command `open_attachment`: invalid type: floating point `1.5`, expected usize"},
      {"port above u16", "remote_configure", R"({"enabled": true, "port": 70000, "lanOnly": true})",
       "invalid args `port` for command `remote_configure`: invalid value: integer `70000`, expected u16"},
      {"negative port", "remote_configure", R"({"enabled": true, "port": -1, "lanOnly": true})",
       "invalid args `port` for command `remote_configure`: invalid value: integer `-1`, expected u16"},
      {"string for port", "remote_configure", R"({"enabled": true, "port": "80", "lanOnly": true})",
       R"(invalid args `port` for command `remote_configure`: invalid type: string "80", expected u16)"},
      // Booleans, strings, lists.
      {"string for boolean", "remote_configure", R"({"enabled": "yes", "port": 1, "lanOnly": true})",
       R"(invalid args `enabled` for command `remote_configure`: invalid type: string "yes", expected a boolean)"},
      {"null for boolean", "set_flag", R"({"ids": [1], "flag": "seen", "value": null})",
       "invalid args `value` for command `set_flag`: invalid type: null, expected a boolean"},
      {"number for string", "set_flag", R"({"ids": [1], "flag": 3, "value": true})",
       "invalid args `flag` for command `set_flag`: invalid type: integer `3`, expected a string"},
      {"map for sequence", "set_flag", R"({"ids": {"a": 1}, "flag": "seen", "value": true})",
       "invalid args `ids` for command `set_flag`: invalid type: map, expected a sequence"},
      {"string for sequence", "move_to_role", R"({"ids": "1,2", "role": "trash"})",
       R"(invalid args `ids` for command `move_to_role`: invalid type: string "1,2", expected a sequence)"},
      {"first bad element", "set_flag", R"({"ids": [1, true, "x"], "flag": "seen", "value": true})",
       "invalid args `ids` for command `set_flag`: invalid type: boolean `true`, expected i64"},
      {"bad string element", "file_info", R"({"paths": ["a", 1]})",
       "invalid args `paths` for command `file_info`: invalid type: integer `1`, expected a string"},
      // Reading order: the first input that cannot be read is the one reported.
      {"later key missing", "list_messages", R"({"view": {"kind": "folder"}, "offset": 0})",
       "invalid args `limit` for command `list_messages`: command list_messages missing required key limit"},
      {"earlier key reported first", "list_messages", R"({"offset": 0})",
       "invalid args `view` for command `list_messages`: command list_messages missing required key view"},
      {"lanOnly after enabled and port", "remote_configure", R"({"enabled": false, "port": 1024})",
       "invalid args `lanOnly` for command `remote_configure`: command remote_configure missing required key "
       "lanOnly"},
      // Records.
      {"number for View", "list_messages", R"({"view": 7, "offset": 0, "limit": 1})",
       "invalid args `view` for command `list_messages`: invalid type: integer `7`, expected struct View"},
      {"short View array", "list_messages", R"({"view": ["folder"], "offset": 0, "limit": 1})",
       "invalid args `view` for command `list_messages`: invalid length 1, expected struct View with 6 elements"},
      {"View field of wrong type", "list_messages", R"({"view": {"kind": 5}, "offset": 0, "limit": 1})",
       "invalid args `view` for command `list_messages`: invalid type: integer `5`, expected a string"},
      {"View without kind", "view_position", R"({"view": {"folder_id": 3}})",
       "invalid args `view` for command `view_position`: missing field `kind`"},
      {"draft without html", "save_draft",
       R"({"draft": {"account_id": 1, "to": "", "cc": "", "bcc": "", "subject": "", "attachments": []}})",
       "invalid args `draft` for command `save_draft`: missing field `html`"},
      {"attachment size -1", "send_message",
       R"({"draft": {"account_id": 1, "to": "", "cc": "", "bcc": "", "subject": "", "html": "",
                     "attachments": [{"path": "a", "name": "a", "size": -1}]}})",
       "invalid args `draft` for command `send_message`: invalid value: integer `-1`, expected u64"},
      {"draft array too long", "save_draft", R"({"draft": [1, "", "", "", "", "", [], null, null, null, null, 9]})",
       "invalid args `draft` for command `save_draft`: invalid length 12, expected fewer elements in array"},
      {"any JSON still needs its key", "stash_put", "{}",
       "invalid args `value` for command `stash_put`: command stash_put missing required key value"},
      // Read whole, then the operation speaks.
      {"extra members ignored", "get_message", R"({"id": 5, "extra": true})", kGone.c_str()},
      {"smallest i64 fits", "get_message", R"({"id": -9223372036854775808})", kGone.c_str()},
      // A null "local" asks for a server folder, so the missing account speaks.
      {"local null is unset here", "create_folder", R"({"accountId": 1, "name": "Lists", "local": null})",
       "Account not found"},
      {"not a web link", "open_external", R"({"url": "mailto:ann@example.org"})", "Only web links can be opened"},
  };
  for (const auto& c : cases) {
    Answer a = host_->call(c.command, c.args);
    EXPECT_EQ(a, (Answer{false, json::json_string(c.text)})) << c.what;
  }
}

// Arguments read whole reach the operation, which answers (the store is empty).
TEST_F(Rejections, ReadWholeThenAnswered) {
  struct Case {
    const char* what;
    const char* command;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"optional given null", "view_position", R"({"view": {"kind": "folder"}, "id": null})", "null"},
      {"optional missing", "view_position", R"({"view": {"kind": "folder"}})", "null"},
      {"View array form", "list_messages",
       R"({"view": [null, "folder", null, 3, null, null], "offset": 0, "limit": 1})",
       R"({"rows":[],"total":0,"unread":0})"},
      {"array payload, no arguments", "get_folders", "[1, 2]", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_->call(c.command, c.args), (Answer{true, c.answer})) << c.what;
}

// A call whose payload is raw bytes rather than JSON.
TEST_F(Rejections, BytesPayload) {
  std::promise<Answer> answer;
  host_->shell().post([&] {
    invoke_handler(host_->shell(), CommandCall{"get_message", nlohmann::json::binary({1, 2, 3}), "main"},
                   [&](bool ok, std::string text) {
                     answer.set_value(Answer{ok, text});
                   });
  });
  EXPECT_EQ(answer.get_future().get(),
            (Answer{false, json::json_string("invalid args `id` for command `get_message`: command get_message "
                                             "expected a value for key id but the IPC call used a bytes payload")}));
}

class BeforeStart : public HostTest {};

// Before the start routine registered the shared state: commands that need it refuse with the
// state text (no "invalid args" frame, and before any argument is read); the others run.
TEST_F(BeforeStart, StateCommandsRefuseOthersRun) {
  HeadlessHost& h = start(/*run_setup=*/false);
  auto state_text = [](const char* c) { return json::json_string(command_texts::state_not_managed(c)); };
  EXPECT_EQ(h.call("get_accounts"), (Answer{false, state_text("get_accounts")}));
  EXPECT_EQ(h.call("get_message", R"({"id": true})"), (Answer{false, state_text("get_message")}));
  EXPECT_EQ(h.call("recovery_status"), (Answer{false, state_text("recovery_status")}));
  EXPECT_EQ(h.call("save_attachment", R"({"id": 1, "index": 0})"), (Answer{false, state_text("save_attachment")}));
  EXPECT_EQ(
      h.call("get_accounts").json,
      "\"state not managed for field `state` on command `get_accounts`. You must call `.manage()` before using this "
      "command\"");

  EXPECT_EQ(h.call("job_status"), (Answer{true, "null"}));
  EXPECT_EQ(h.call("unlock_state"), (Answer{true, R"({"has_data":false,"state":""})"}));
  EXPECT_EQ(h.call("open_compose", R"({"mode": "new"})"), (Answer{true, "null"}));
  EXPECT_EQ(h.shell().open_labels().size(), 1u);
}

}  // namespace
}  // namespace qs::test
