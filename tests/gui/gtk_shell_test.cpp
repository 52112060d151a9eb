// The GTK/WebKit shell on a private Xvfb display, showing pages of the test's own: a message-body
// frame built from a document text loads, the top frame never leaves the program's pages, and only
// the top frame's bridge reaches the core; a window that paints before its page gets it after.
#include "gtk/gtk_shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/drive.hpp"
#include "shell/windows.hpp"

namespace qs {
namespace {

using test::descendants_named;
using test::spin_for;
using test::spin_until;

constexpr const char* kKey = "k3y-0f-7he-8r1dge-00";

// index.html holds a message-body frame (sandboxed, from a document text) and a frame of the
// program's own origin. Scripts would need a file of their own (the policy allows no inline script).
const std::map<std::string, std::string> kPages = {
    {"/index.html",
     "<!doctype html><html><body><p>main</p>"
     "<iframe id=\"body\" sandbox=\"allow-same-origin\" srcdoc=\"<p>message body text</p>\"></iframe>"
     "<iframe id=\"own\" src=\"frame.html\"></iframe></body></html>"},
    {"/frame.html", "<!doctype html><html><body><p>own frame</p></body></html>"},
};

class GtkShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  GtkShellTest()
      : shell_(
            kKey,
            [this](Shell&, CommandCall call, Responder respond) {
              calls_.push_back(call.name);
              respond(true, "\"pong\"");
            },
            [](std::string_view path) -> std::optional<LoadedAsset> {
              auto it = kPages.find(std::string(path));
              if (it == kPages.end()) return std::nullopt;
              return LoadedAsset{it->second, "text/html"};
            }) {}

  void SetUp() override {
    WindowSpec spec = main_window_spec();
    spec.url = "index.html";
    shell_.build_window(spec);
    // The main window paints before its page: the view comes after its first frame.
    ASSERT_TRUE(spin_until([&] { return (view_ = shell_.web_view(spec.label)) != nullptr; }));
    ASSERT_TRUE(settled_on_index());
  }

  std::string run(const std::string& body) { return test::run_js(view_, body); }

  // The window shows index.html, fully loaded, with its bridge.
  bool settled_on_index() {
    return spin_until(
        [&] {
          const char* uri = webkit_web_view_get_uri(view_);
          if (!uri || std::string(uri) != "qs://app/index.html" || webkit_web_view_is_loading(view_)) return false;
          return run("return document.readyState + ' ' + (typeof window.__QS__);") == "complete object";
        },
        120);
  }

  GtkShell shell_;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> calls_;
};

TEST_F(GtkShellTest, TheMessageBodyFrameLoadsFromItsDocumentText) {
  EXPECT_TRUE(spin_until([&] {
    return run("const d = document.getElementById('body').contentDocument;"
               "return d && d.body ? d.body.textContent : '';") == "message body text";
  })) << "the about:srcdoc frame was refused";
  EXPECT_EQ(run("return document.getElementById('own').contentDocument.body.textContent;"), "own frame");
  EXPECT_EQ(run("return await window.__QS__.invoke('ping', {});"), "pong");
}

// What became of the top frame's navigations: each destination the shell's policy was asked about,
// and each document the view committed.
class Navigations {
 public:
  explicit Navigations(WebKitWebView* view)
      : view_(view),
        signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
        // A hook sees every decision, those the shell's handler ends too.
        hook_(g_signal_add_emission_hook(signal_, 0, on_decision, this, nullptr)),
        committed_handler_(g_signal_connect(view, "load-changed", G_CALLBACK(on_load), this)) {}
  ~Navigations() {
    g_signal_remove_emission_hook(signal_, hook_);
    g_signal_handler_disconnect(view_, committed_handler_);
  }

  bool decided(const std::string& uri) const { return count(decided_, uri) > 0; }
  bool committed(const std::string& uri) const { return count(committed_, uri) > 0; }

 private:
  static size_t count(const std::vector<std::string>& v, const std::string& uri) {
    return std::count(v.begin(), v.end(), uri);
  }
  static gboolean on_decision(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    if (g_value_get_enum(&params[2]) != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      static_cast<Navigations*>(data)->decided_.push_back(uri ? uri : "");
    }
    return TRUE;  // stay connected
  }
  static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Navigations*>(data)->committed_.push_back(uri ? uri : "");
  }

  WebKitWebView* view_;
  guint signal_;
  gulong hook_;
  gulong committed_handler_;
  std::vector<std::string> decided_, committed_;
};

TEST_F(GtkShellTest, TheTopFrameNeverLeavesTheProgramsPages) {
  enum Fate { kRefusedByWebKit, kRefusedByThePolicy, kSentBack };
  const struct {
    const char* destination;
    Fate fate;
  } cases[] = {
      {"https://example.com/", kRefusedByThePolicy},
      {"about:blank", kRefusedByThePolicy},
      // Let through for the message-body frames; a top frame that commits it is sent back.
      {"about:srcdoc", kSentBack},
      {"data:text/html,away", kRefusedByThePolicy},
      // A page may not open a local file: WebKit refuses before any policy is asked, so nothing
      // comes to wait for.
      {"file:///etc/hostname", kRefusedByWebKit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    Navigations navigations(view_);
    run(std::string("location.href = '") + c.destination + "'; return 'asked';");
    // A call into a page that goes away under it may never be answered: the next call waits until
    // the navigation has had its answer and the window is back on its page.
    if (c.fate != kRefusedByWebKit) {
      ASSERT_TRUE(spin_until([&] { return navigations.decided(c.destination); }, 120)) << "no decision came";
    }
    if (c.fate == kSentBack) {
      ASSERT_TRUE(spin_until([&] { return navigations.committed(c.destination); }, 120)) << "it never committed";
    }
    ASSERT_TRUE(settled_on_index());
    if (c.fate != kSentBack) {
      EXPECT_FALSE(navigations.committed(c.destination));
    }
    EXPECT_EQ(run("return location.href;"), "qs://app/index.html");
    EXPECT_EQ(run("return await window.__QS__.invoke('ping', {});"), "pong");
  }
}

TEST_F(GtkShellTest, OnlyTheTopFramesBridgeReachesTheCore) {
  // A frame's script that knows the key still finds no handler to post to, in its own frame or
  // in the top frame's page world.
  const std::string attempt =
      "const w = %s;"
      "const h = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.qs;"
      "if (!h) return 'no handler';"
      "try { await h.postMessage({ key: '" +
      std::string(kKey) +
      "', cmd: 'ping', args: '{}' }); return 'answered'; }"
      "catch (e) { return 'refused'; }";
  auto with_window = [&](const std::string& w) {
    std::string s = attempt;
    s.replace(s.find("%s"), 2, w);
    return s;
  };
  EXPECT_EQ(run(with_window("document.getElementById('own').contentWindow")), "no handler");
  EXPECT_EQ(run(with_window("window")), "no handler");
  EXPECT_TRUE(calls_.empty());

  // The bridge itself works, and the page's world never holds the key.
  EXPECT_EQ(run("return await window.__QS__.invoke('ping', {});"), "pong");
  EXPECT_EQ(calls_, std::vector<std::string>{"ping"});
  EXPECT_EQ(run("return document.documentElement.outerHTML.includes('" + std::string(kKey) + "') ? 'key' : 'none';"),
            "none");
}

TEST_F(GtkShellTest, APageWhoseProcessDiesIsShownAgain) {
  const std::vector<pid_t> web = descendants_named("WebKitWebProcess");
  ASSERT_FALSE(web.empty());
  for (pid_t pid : web) ::kill(pid, SIGKILL);
  ASSERT_TRUE(settled_on_index()) << "the window stayed blank";
  EXPECT_EQ(run("return await window.__QS__.invoke('ping', {});"), "pong");
}

// A window waiting for its first frame has no page yet: events sent to every window pass it by, and
// closed before its page comes it leaves nothing that fires later.
TEST_F(GtkShellTest, AWindowClosedBeforeItsPageCameLeavesNothingBehind) {
  WindowSpec spec = main_window_spec();
  spec.label = "early";
  shell_.build_window(spec);
  shell_.emit_to_windows("ping", "{}");
  spin_for(0);
  shell_.window_op("early", WindowOp::Destroy);
  spin_for(1500);  // past the time limit for the page
  EXPECT_FALSE(shell_.has_window("early"));
  EXPECT_EQ(run("return await window.__QS__.invoke('ping', {});"), "pong");
}

// A command may answer after its shell is gone (the program quit, or a window's test ended while
// a command ran): the answer finds nothing of the shell's, and the main loop drops it.
TEST(GtkShellEnding, AnAnswerThatComesAfterTheShellIsGoneTouchesNothingOfIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  std::optional<Responder> held;
  auto shell = std::make_unique<GtkShell>(
      kKey, [&](Shell&, CommandCall, Responder respond) { held = std::move(respond); },
      [](std::string_view path) -> std::optional<LoadedAsset> {
        auto it = kPages.find(std::string(path));
        if (it == kPages.end()) return std::nullopt;
        return LoadedAsset{it->second, "text/html"};
      });
  WindowSpec spec = main_window_spec();
  spec.url = "index.html";
  shell->build_window(spec);
  WebKitWebView* view = nullptr;
  ASSERT_TRUE(spin_until([&] { return (view = shell->web_view(spec.label)) != nullptr; }));
  ASSERT_TRUE(spin_until(
      [&] {
        return test::run_js(view, "return document.readyState + ' ' + (typeof window.__QS__);") == "complete object";
      },
      120));
  test::run_js(view, "window.__QS__.invoke('ping', {}); return 'asked';");
  ASSERT_TRUE(spin_until([&] { return held.has_value(); }));
  shell.reset();
  std::thread([&] { (*held)(true, "\"pong\""); }).join();  // from a worker, as commands answer
  spin_for(200);
}

}  // namespace
}  // namespace qs
