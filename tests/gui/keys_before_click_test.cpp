// The program's own windows on a private display, driven from the display itself (xdotool) as a
// user would: text typed and a click on Send right after it, and the SMTP server (the real fixture)
// receives every word. The page is made to lag behind the keys, as on a busy machine: its web
// process is stopped while the keys and the click arrive and let go once the window has them all,
// or the compose window's preparation is held back while it holds its keys.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "gtk/gtk_shell.hpp"
#include "gui/drive.hpp"
#include "shell/instance.hpp"
#include "shell/invoke_key.hpp"
#include "shell/start.hpp"
#include "support/child_process.hpp"
#include "support/host_seed.hpp"
#include "support/smtp_server.hpp"
#include "support/temp_dir.hpp"

namespace qs {
namespace {

using test::descendants_named;
using test::run_js;
using test::spin_until;

constexpr const char* kRecipient = "rcpt@example.org";
constexpr const char* kSendButton = ".compose-foot .btn.primary";

// xdotool's step that types `text`, a key every 5 ms.
std::vector<std::string> typed(const std::string& text) { return {"type", "--delay", "5", "--args", "1", text}; }

class KeysBeforeClick : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    ::setenv("QUILLSTORK_DATA_DIR", data_.path().c_str(), 1);
    shell_ = std::make_unique<GtkShell>(make_invoke_key(), [this](Shell& shell, CommandCall call, Responder respond) {
      if (call.name == "compose_prepare" && hold_prepare_) {
        held_prepare_.emplace(std::move(call), std::move(respond));
        return;
      }
      invoke_handler(shell, std::move(call), std::move(respond));
    });
    // Pages stopped on purpose or slowed by a loaded machine: keys wait for them however long.
    shell_->set_key_hold_limit_for_tests(600);
    instance_ = setup_app(*shell_);
    ASSERT_TRUE(instance_);
    ASSERT_TRUE(spin_until([&] { return (main_view_ = shell_->web_view("main")) != nullptr; }));
    ASSERT_TRUE(spin_until(
        [&] {
          return run_js(main_view_, "return document.readyState + ' ' + typeof window.__QS__;") == "complete object";
        },
        120));
    nlohmann::json doc = {
        {"accounts",
         {{{"id", 1},
           {"name", "Work"},
           {"email", "me@work.example"},
           {"password", "pw"},
           {"smtp", {{"port", smtp_.port()}}}}}},
        {"folders",
         {{{"account", 1}, {"path", "INBOX"}, {"role", "inbox"}},
          {{"account", 1}, {"path", "Sent"}, {"role", "sent"}},
          {{"account", 1}, {"path", "Drafts"}, {"role", "drafts"}}}},
        {"messages",
         {{{"account", 1},
           {"folder", "INBOX"},
           {"from", "Maria Ojala <maria@harbour.example>"},
           {"subject", "Site visit"},
           {"body", "Does Tuesday work for you?"},
           {"date", 1765700000}}}},
    };
    test::seed_store(*shell_->app_state(), doc);
    // The reminder to save the recovery key would cover the window.
    ASSERT_EQ(run_js(main_view_, "return String(await window.__QS__.invoke('recovery_saved', {}));"), "null");
    webkit_web_view_reload(main_view_);
    ASSERT_TRUE(spin_until(
        [&] { return run_js(main_view_, "return document.querySelectorAll('.list-row').length;") == "1"; }, 120))
        << "the inbox did not show";
  }
  void TearDown() override {
    for (pid_t pid : stopped_) ::kill(pid, SIGCONT);
    ::unsetenv("QUILLSTORK_DATA_DIR");
  }

  // The page's web processes stop: keys and clicks wait in the program, as for a page that lags.
  void stop_pages() {
    stopped_ = descendants_named("WebKitWebProcess");
    ASSERT_FALSE(stopped_.empty());
    for (pid_t pid : stopped_) ::kill(pid, SIGSTOP);
  }
  void continue_pages() {
    for (pid_t pid : stopped_) ::kill(pid, SIGCONT);
    stopped_.clear();
  }

  // Runs xdotool with the arguments of `steps` in turn and waits until the program has taken every
  // event it made.
  void user(std::initializer_list<std::vector<std::string>> steps) {
    std::vector<std::string> argv{"xdotool"};
    for (const auto& step : steps) argv.insert(argv.end(), step.begin(), step.end());
    test::ChildProcess xdotool(argv, data_.path() / "xdotool.log");
    ASSERT_TRUE(spin_until([&] { return xdotool.exited().has_value(); }, 60)) << "xdotool did not end";
    ASSERT_EQ(*xdotool.exited(), 0);
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  // A point of the element `selector` of a page (`across` its width, half way down), in screen
  // pixels, as xdotool's arguments.
  std::vector<std::string> point_at(const std::string& label, const std::string& selector, double across = 0.5) {
    const std::string where =
        run_js(shell_->web_view(label), "const r = document.querySelector('" + selector +
                                            "').getBoundingClientRect();"
                                            "return Math.round(r.x + r.width * " +
                                            std::to_string(across) + ") + ' ' + " + "Math.round(r.y + r.height / 2);");
    int x = 0, y = 0;
    std::istringstream(where) >> x >> y;
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(shell_->native_window(label)), &ox, &oy);
    return {std::to_string(ox + x), std::to_string(oy + y)};
  }

  std::string newest_compose() {
    std::string found;
    for (const auto& label : shell_->window_labels())
      if (label.rfind("compose-", 0) == 0) found = label;
    return found;
  }

  // A new message's compose window, ready for keys with To focused; its label, or empty.
  std::string ready_new_message() {
    run_js(main_view_,
           "window.__QS__.invoke('open_compose', {mode: 'new', id: null, accountId: 1, to: null, "
           "stash: null}); return 1;");
    std::string label;
    if (!spin_until([&] { return !(label = newest_compose()).empty(); }, 60)) return {};
    const std::string ready = "const s = document.querySelector('" + std::string(kSendButton) +
                              "'); return !!s && !s.disabled && document.activeElement.tagName === 'INPUT';";
    if (!spin_until([&] { return shell_->web_view(label) && run_js(shell_->web_view(label), ready) == "true"; }, 60))
      return {};
    if (!spin_until([&] { return !shell_->holds_keys(label); })) return {};
    return label;
  }

  // The one message the server received, or a failure that says what it has.
  std::optional<test::SmtpMessage> sent() {
    if (!spin_until([&] { return !smtp_.messages().empty(); }, 120)) return std::nullopt;
    return smtp_.messages().front();
  }

  // The server received one message, to kRecipient with `subject` and `text`, and the send has
  // answered the compose window `label`.
  void expect_new_message_sent(const std::string& label, const std::string& subject, const std::string& text) {
    auto mail = sent();
    ASSERT_TRUE(mail) << "nothing was sent";
    EXPECT_EQ(mail->rcpt_tos, std::vector<std::string>{kRecipient});
    EXPECT_NE(mail->data.find("Subject: " + subject + "\r\n"), std::string::npos) << mail->data;
    EXPECT_NE(mail->data.find(text), std::string::npos) << mail->data;
    EXPECT_TRUE(spin_until([&] { return !shell_->has_window(label); })) << "the send did not answer";
  }

  test::SmtpServer smtp_{{.mode = test::SmtpMode::Plain, .users = {{"me@work.example", "pw"}}}};
  test::TempDir data_;
  std::unique_ptr<GtkShell> shell_;
  std::unique_ptr<InstanceGuard> instance_;
  WebKitWebView* main_view_ = nullptr;
  bool hold_prepare_ = false;
  std::optional<std::pair<CommandCall, Responder>> held_prepare_;
  std::vector<pid_t> stopped_;
};

TEST_F(KeysBeforeClick, TypedIntoTheInlineReplyAndSentAtOnce) {
  run_js(main_view_, "document.querySelector('.list-row').click(); return 1;");
  ASSERT_TRUE(spin_until([&] {
    return run_js(main_view_,
                  "const b = document.querySelector('[title=\"Reply (Ctrl+R)\"]'); if (b) b.click(); return !!b;") ==
           "true";
  }));
  const std::string ready =
      "const s = document.querySelector('.composer.inline " + std::string(kSendButton) +
      "'); return !!s && !s.disabled && document.activeElement === document.querySelector('.compose-editor');";
  ASSERT_TRUE(spin_until([&] { return run_js(main_view_, ready) == "true"; }, 60)) << "no inline reply";
  std::vector<std::string> send = point_at("main", kSendButton);

  stop_pages();
  user({{"mousemove", send[0], send[1]},
        typed("Yes, see you at noon."),
        {"key", "Return"},
        typed("Walker"),
        {"click", "1"}});
  continue_pages();

  auto mail = sent();
  ASSERT_TRUE(mail) << "nothing was sent";
  EXPECT_EQ(mail->rcpt_tos, std::vector<std::string>{"maria@harbour.example"});
  EXPECT_NE(mail->data.find("Yes, see you at noon."), std::string::npos) << mail->data;
  EXPECT_NE(mail->data.find("Walker"), std::string::npos) << mail->data;
  // The send has answered the page once the composer has gone.
  EXPECT_TRUE(spin_until([&] { return run_js(main_view_, "return !document.querySelector('.composer');") == "true"; }));
}

// A compose window holds its keys until its composer is ready; a click on Send among them waits
// with them.
TEST_F(KeysBeforeClick, TypedIntoAComposeWindowThatHoldsItsKeysAndSentAtOnce) {
  hold_prepare_ = true;
  run_js(main_view_, "window.__QS__.invoke('open_compose', {mode: 'new', id: null, accountId: 1, to: '" +
                         std::string(kRecipient) + "', stash: null}); return 1;");
  std::string label;
  ASSERT_TRUE(spin_until([&] { return !(label = newest_compose()).empty(); }, 60)) << "no compose window";
  ASSERT_TRUE(spin_until([&] { return held_prepare_.has_value(); }, 120)) << "the composer never prepared";
  ASSERT_TRUE(spin_until([&] {
    return run_js(shell_->web_view(label), "return !!document.querySelector('" + std::string(kSendButton) + "');") ==
           "true";
  }));
  ASSERT_TRUE(shell_->holds_keys(label));
  std::vector<std::string> send = point_at(label, kSendButton);

  user({{"mousemove", send[0], send[1]}, typed("Last words typed quickly."), {"click", "1"}});
  hold_prepare_ = false;
  auto [call, respond] = std::move(*held_prepare_);
  invoke_handler(*shell_, std::move(call), std::move(respond));

  auto mail = sent();
  ASSERT_TRUE(mail) << "nothing was sent";
  EXPECT_EQ(mail->rcpt_tos, std::vector<std::string>{kRecipient});
  EXPECT_NE(mail->data.find("Last words typed quickly."), std::string::npos) << mail->data;
  EXPECT_TRUE(spin_until([&] { return !shell_->has_window(label); })) << "the send did not answer";
}

// To, Tab, Subject, Tab, the text: each lands in its field, however far the page lags.
TEST_F(KeysBeforeClick, TabGoesFromToToSubjectToTheText) {
  std::string label = ready_new_message();
  ASSERT_FALSE(label.empty());
  std::vector<std::string> send = point_at(label, kSendButton);

  stop_pages();
  user({{"mousemove", send[0], send[1]},
        typed(kRecipient),
        {"key", "Tab"},
        typed("Plans for Friday"),
        {"key", "Tab"},
        typed("Bring the drawings."),
        {"click", "1"}});
  continue_pages();

  expect_new_message_sent(label, "Plans for Friday", "Bring the drawings.");
}

// A click that waited for the keys before it leaves the first key after it to the page too. The
// click lands right of the subject's end, where the typing goes on whichever the page takes first.
TEST_F(KeysBeforeClick, TheFirstKeyAfterAWaitingClickReachesThePage) {
  std::string label = ready_new_message();
  ASSERT_FALSE(label.empty());
  std::vector<std::string> subject_end = point_at(label, ".compose-row:not(.address-row) .compose-input", 0.95);
  std::vector<std::string> send = point_at(label, kSendButton);

  stop_pages();
  user({typed(kRecipient),
        {"key", "Tab"},
        typed("plans for "),
        {"mousemove", subject_end[0], subject_end[1]},
        {"click", "1"},
        typed("friday"),
        {"key", "Tab"},
        typed("bring the drawings."),
        {"mousemove", send[0], send[1]},
        {"click", "1"}});
  continue_pages();

  expect_new_message_sent(label, "plans for friday", "bring the drawings.");
}

// WebKit may hold a click back behind the pointer's moves while keys go to the page on their own
// road: the keys typed after a click that moved the caret still land where the click put it.
TEST_F(KeysBeforeClick, KeysTypedRightAfterAClickLandWhereItMovedTheCaret) {
  std::string label = ready_new_message();
  ASSERT_FALSE(label.empty());
  std::vector<std::string> to_end = point_at(label, ".address-row .compose-input", 0.95);
  std::vector<std::string> subject = point_at(label, ".compose-row:not(.address-row) .compose-input");
  std::vector<std::string> send = point_at(label, kSendButton);
  user({typed(kRecipient), {"mousemove", to_end[0], to_end[1]}, {"click", "1"}});
  ASSERT_TRUE(spin_until([&] {
    return run_js(shell_->web_view(label), "return document.activeElement.value;") == kRecipient;
  })) << "the recipient was not typed";

  stop_pages();
  user({{"mousemove", subject[0], subject[1]},
        {"click", "1"},
        typed("plans for Friday"),
        {"key", "Tab"},
        typed("bring the drawings."),
        {"mousemove", send[0], send[1]},
        {"click", "1"}});
  continue_pages();

  expect_new_message_sent(label, "plans for Friday", "bring the drawings.");
}

}  // namespace
}  // namespace qs
