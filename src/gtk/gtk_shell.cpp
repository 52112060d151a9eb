#include "gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>

#include "gtk/bridge_script.hpp"
#include "gtk/status_icon.hpp"
#include "shell/app_icon.hpp"
#include "shell/assets.hpp"
#include "shell/capability.hpp"
#include "shell/tray.hpp"
#include "shell/window_events.hpp"
#include "util/app_error.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"

namespace qs {

namespace {

constexpr const char* kScheme = "qs";
constexpr const char* kOrigin = "qs://app/";
// The page theme's window background (--bg): every window shows it from its first frame, before
// its page has painted.
constexpr const char* kThemeBackground = "#fbf8f3";
// Keys held for a page that never says it is ready go to it anyway this long after it loaded.
constexpr guint kKeyHoldLimitSeconds = 15;
// A window that paints before its page gets the page by then even if it is never drawn (hidden).
constexpr guint kPageAfterDrawLimitMs = 1000;
// Keys typed after Ctrl+N wait this long at most for the compose window; a page that passes the
// key on (a dialog open) gives them back at once.
constexpr guint kComposerWaitSeconds = 3;
// A click waits for the keys typed before it until the marker behind them comes back, however long
// a busy page takes to work through them. Only a page that answers but has taken no key for this
// long (it kept the marker) gets the click without it.
constexpr gint64 kMarkerIdleLimitUs = gint64{kKeyHoldLimitSeconds} * G_USEC_PER_SEC;
// While input waits for the page, how often it is asked how many keys and clicks it has had.
constexpr guint kProbeMs = 50;

// The input a page receives. WebKit sends a page its keys one at a time, each once the page has
// handled the one before, but its pointer events on their own road, one at a time too: a click can
// reach a busy page before the keys typed ahead of it, or after the keys typed behind it.
bool is_input(const GdkEvent* ev) {
  switch (ev->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL: return true;
    default: return false;
  }
}

bool is_key(const GdkEvent* ev) { return ev->type == GDK_KEY_PRESS || ev->type == GDK_KEY_RELEASE; }

bool is_button(const GdkEvent* ev) {
  return ev->type == GDK_BUTTON_PRESS || ev->type == GDK_2BUTTON_PRESS || ev->type == GDK_3BUTTON_PRESS ||
         ev->type == GDK_BUTTON_RELEASE;
}

// The marker key: sent behind the keys a page has been given, it comes back from WebKit once the
// page has handled every one of them (a key the page does not take is handed back to the window).
// The page's script stops it before the page's own handlers see it.
bool is_marker(const GdkEvent* ev) {
  return ev->type == GDK_KEY_PRESS && ev->key.send_event && ev->key.keyval == GDK_KEY_VoidSymbol;
}

bool is_new_message_key(const GdkEvent* ev) {
  auto mods = ev->key.state & gtk_accelerator_get_default_mod_mask();
  return ev->type == GDK_KEY_PRESS && (mods & GDK_CONTROL_MASK) && !(mods & GDK_MOD1_MASK) &&
         gdk_keyval_to_lower(ev->key.keyval) == GDK_KEY_n;
}

std::string answer_text(bool ok, const std::string& json_text) {
  return std::string("{\"ok\":") + (ok ? "true,\"value\":" : "false,\"error\":") + json_text + "}";
}

// WebKitGTK 2.50 does not tell a policy handler which frame navigates (target frame name, type,
// request and view state are the same for a top-level and an iframe about:srcdoc), so a navigation
// is allowed by its destination alone: the program's own pages, and about:srcdoc, which only the
// message-body frames use. A main frame that does commit about:srcdoc is sent back (on_load).
bool navigation_allowed(const std::string& uri) { return uri.rfind(kOrigin, 0) == 0 || uri == "about:srcdoc"; }

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& loader = *static_cast<const AssetLoader*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = loader(path ? path : "");
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  gsize size = asset->bytes.size();
  gpointer copy = g_memdup2(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own, Content-Type included: without it WebKit refuses the
  // style sheets in strict mode.
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Every window, and so the tray icon, shows the program's icon.
void set_default_window_icon() {
  static RgbaImage icon = app_icon_image();  // the pixbuf borrows the pixels for the program's life
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

struct Posted {
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  try {
    p->task();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

// Runs `task` on the main loop. Needs no shell, so an answer may come after its shell is gone.
void post_to_main_loop(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(task)}, free_posted);
}

}  // namespace

struct GtkShell::Window {
  ~Window() {
    if (hold_limit) g_source_remove(hold_limit);
    if (page_timer) g_source_remove(page_timer);
    if (probe) g_source_remove(probe);
    g_cancellable_cancel(probes);
    g_object_unref(probes);
    for (GdkEvent* e : held_keys) gdk_event_free(e);
    for (GdkEvent* e : waiting) gdk_event_free(e);
  }
  GtkShell* shell = nullptr;
  std::string label;
  std::string url;  // the page the window was built with
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // null while the window waits for its first frame
  std::unique_ptr<WindowSpec> pending_page;
  gulong page_after_draw = 0;
  guint page_timer = 0;
  bool page_watches_close = false;
  bool destroying = false;
  bool mapped = false;
  // Key events typed while the page is not ready for them, in order, until it releases them; clicks
  // on a window holding keys for its own page wait among them.
  bool holding_keys = false;
  std::vector<GdkEvent*> held_keys;
  guint hold_limit = 0;
  // On an opener: the new window its keys belong to until that one has the focus.
  std::string keys_to;
  // Ctrl+N opens a compose window here: from that key on, keys are held for the window to come.
  bool composes_on_ctrl_n = false;
  bool awaiting_composer = false;
  guint32 ctrl_n_time = 0;  // the last Ctrl+N's event time
  // Input from the display waits here, in order, while a click waits for the marker sent behind
  // the keys before it: keys typed after the click stay after it.
  std::deque<GdkEvent*> waiting;
  std::uint64_t keys_given = 0;    // keys handed on to the window so far
  std::uint64_t keys_settled = 0;  // how many of them the page had handled when the last marker came back
  bool marker_out = false;
  std::uint64_t marker_keys = 0;  // keys_given when the marker was sent
  guint32 marker_time = 0;
  // A key after a click waits until the page's count of presses and releases reaches this one's.
  std::uint64_t clicks_given = 0;  // handed on since the page loaded, in the page's count
  std::uint64_t clicks_seen = 0;   // the page's count when it last answered
  gint64 clicks_seen_since = 0;    // when that count last changed, or a click was handed on
  guint probe = 0;
  bool probing = false;
  std::optional<std::int64_t> page_keys;  // keys the page said it had been given, last time it answered
  gint64 page_keys_since = 0;             // when that count last changed
  GCancellable* probes = g_cancellable_new();
};

// The StatusNotifierItem, and the older X tray icon standing in while the session has no host for
// it: never both at once. The icon comes first: it stores the images the stand-in shows.
struct GtkShell::Tray {
  Tray(Shell& shell, std::function<void(bool present)> on_host) : icon(shell, std::move(on_host)), stand_in(shell) {}
  TrayIcon icon;
  StatusIcon stand_in;
};

// C callbacks, with access to the shell's internals.
struct ShellCallbacks {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    GtkShell& shell = *w->shell;
    const char* uri = webkit_web_view_get_uri(w->view);
    auto read = [&](const char* name) -> std::string {
      if (!jsc_value_is_object(message)) return {};
      JSCValue* v = jsc_value_object_get_property(message, name);
      std::string out;
      if (v && jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        out = s;
        g_free(s);
      }
      if (v) g_object_unref(v);
      return out;
    };
    // Only the page of our own scheme, carrying the key that only its injected script knows.
    if (!uri || std::string(uri).rfind(kOrigin, 0) != 0 || read("key") != shell.invoke_key_) {
      webkit_script_message_reply_return_error_message(reply, "call refused");
      return TRUE;
    }
    JSCContext* ctx = jsc_value_get_context(message);
    g_object_ref(ctx);
    webkit_script_message_reply_ref(reply);
    // A command may answer after the shell is gone (it quit, or a test ended): the answer holds
    // nothing of the shell's.
    Responder respond = [loop = shell.loop_thread_, ctx, reply](bool ok, std::string json_text) {
      std::string text = answer_text(ok, json_text);
      auto deliver = [ctx, reply, text] {
        JSCValue* v = jsc_value_new_string(ctx, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      };
      if (std::this_thread::get_id() == loop)
        deliver();
      else
        post_to_main_loop(deliver);
    };
    shell.on_script_message(*w, read("cmd"), read("args"), std::move(respond));
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string u = uri ? uri : "";
      if (!navigation_allowed(u)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // "load-changed" reports the main frame only. Its document must always be one of the program's:
  // one that committed anything else (about:srcdoc, the one destination the policy cannot hold to
  // sub-frames) is replaced by the window's own page at once.
  static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (event == WEBKIT_LOAD_FINISHED && w->hold_limit && !w->awaiting_composer) {
      // A busy machine may take longer than the limit to load the page at all.
      g_source_remove(w->hold_limit);
      w->hold_limit = g_timeout_add_seconds(w->shell->key_hold_limit_seconds_, on_hold_limit, w);
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && std::string(uri).rfind(kOrigin, 0) == 0) {
      w->shell->page_counts_afresh(*w);
      return;
    }
    webkit_web_view_load_uri(view, w->url.c_str());
  }

  // A window whose web process ended (a crash, or the system took its memory; windows opened from
  // another share the process) shows its page again rather than stay blank.
  static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* w = static_cast<GtkShell::Window*>(data);
    log_line("the page of window `" + w->label + "` stopped; loading it again");
    w->shell->marker_back(*w);  // the marker went with the page
    w->shell->page_counts_afresh(*w);
    webkit_web_view_load_uri(view, w->url.c_str());
  }

  // Keys go to the window that holds them for its page: this one, or the window it just opened.
  // Any other key hides the tooltip, as a menu or dialog it opens would sit under it.
  // WebKit hands a key its page did not take back to the window: such a key typed before Ctrl+N
  // takes its usual way, and Ctrl+N itself coming back means no compose window will come.
  static gboolean on_key(GtkWidget*, GdkEvent* ev, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (is_marker(ev)) {
      // WebKit hands an unhandled key back expecting it to pass its view once more, and lets the
      // next key it is given go by unsent until one does: this one takes that turn.
      if (w->view) gtk_widget_event(GTK_WIDGET(w->view), ev);
      if (w->marker_out && ev->key.time == w->marker_time) w->shell->marker_back(*w);
      return TRUE;
    }
    bool routing = w->awaiting_composer || !w->keys_to.empty();
    if (routing && ev->key.time && ev->key.time < w->ctrl_n_time) return FALSE;
    bool passed_back = is_new_message_key(ev) && ev->key.time == w->ctrl_n_time;
    if (w->awaiting_composer && passed_back) {
      // Not from inside WebKit's own handing back: it would take the next key for this one.
      if (w->hold_limit) g_source_remove(w->hold_limit);
      w->hold_limit = g_idle_add(on_hold_limit, w);
      return FALSE;
    }
    GtkShell::Window* holder = w->holding_keys ? w : nullptr;
    if (!holder && !w->keys_to.empty()) {
      auto it = w->shell->windows_.find(w->keys_to);
      if (it != w->shell->windows_.end() && it->second->holding_keys)
        holder = it->second.get();
      else
        w->keys_to.clear();
    }
    if (!holder) {
      if (ev->type == GDK_KEY_PRESS) hide_tooltip(w);
      if (w->composes_on_ctrl_n && is_new_message_key(ev) && !(passed_back && ev->key.time)) {
        w->holding_keys = w->awaiting_composer = true;
        w->ctrl_n_time = ev->key.time;
        w->hold_limit = g_timeout_add_seconds(w->shell->composer_wait_seconds_, on_hold_limit, w);
      }
      return FALSE;  // the page opens the compose window
    }
    holder->held_keys.push_back(gdk_event_copy(ev));
    return TRUE;
  }

  static gboolean on_first_draw(GtkWidget*, cairo_t*, gpointer data) {
    // After the frame is on screen: the page's start would hold up this one.
    auto* w = static_cast<GtkShell::Window*>(data);
    g_signal_handler_disconnect(w->window, w->page_after_draw);
    w->page_after_draw = 0;
    if (w->page_timer) g_source_remove(w->page_timer);
    w->page_timer = g_idle_add(on_page_timer, w);
    return FALSE;
  }

  static gboolean on_page_timer(gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->page_timer = 0;
    w->shell->attach_pending_page(*w);
    return G_SOURCE_REMOVE;
  }

  // The page is asked how many keys and clicks it has had; one that does not answer is busy (or
  // stopped) and the input keeps waiting.
  static gboolean on_probe(gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!w->marker_out && !w->shell->key_awaits_click(*w)) {
      w->probe = 0;
      return G_SOURCE_REMOVE;
    }
    if (w->probing || !w->view) return G_SOURCE_CONTINUE;
    w->probing = true;
    webkit_web_view_evaluate_javascript(w->view, "window.qsInputSeen", -1, kBridgeWorld, nullptr, w->probes,
                                        on_probe_answer, w);
    return G_SOURCE_CONTINUE;
  }

  static void on_probe_answer(GObject* view, GAsyncResult* result, gpointer data) {
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the window is gone
      g_error_free(err);
      return;
    }
    auto* w = static_cast<GtkShell::Window*>(data);
    w->probing = false;
    std::optional<std::int64_t> keys, clicks;
    if (v && jsc_value_is_string(v)) {
      char* text = jsc_value_to_string(v);
      long long k = 0, c = 0;
      if (std::sscanf(text, "%lld %lld", &k, &c) == 2) keys = k, clicks = c;
      g_free(text);
    }
    if (v) g_object_unref(v);
    if (err) g_error_free(err);
    w->shell->clicks_counted(*w, clicks);
    if (!w->marker_out) return;
    gint64 now = g_get_monotonic_time();
    if (keys != w->page_keys) {
      w->page_keys = keys;
      w->page_keys_since = now;
      return;
    }
    if (now - w->page_keys_since < kMarkerIdleLimitUs) return;
    log_line("the page of window `" + w->label + "` did not hand back its marker key; a click goes on without it");
    w->shell->marker_back(*w);
  }

  // Every event from the display comes here first. A program window's input goes on in the order
  // it came, through that window's queue when one is waiting.
  static void on_display_event(GdkEvent* ev, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    GtkShell::Window* w = is_input(ev) && ev->any.window ? shell->window_of(ev->any.window) : nullptr;
    if (!w || !w->view)
      gtk_main_do_event(ev);
    else
      shell->take_input(*w, ev);
  }

  static gboolean on_hold_limit(gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->hold_limit = 0;
    w->shell->release_keys(*w);
    return G_SOURCE_REMOVE;
  }

  // WebKit sets a tooltip only when the text under the pointer changes: one cleared here stays off
  // until the pointer reaches another element with a title.
  static void hide_tooltip(GtkShell::Window* w) {
    if (!w->view) return;
    gtk_widget_set_has_tooltip(GTK_WIDGET(w->view), FALSE);
    gtk_widget_trigger_tooltip_query(GTK_WIDGET(w->view));
  }

  // Counts the presses and releases the page is given as it counts them (WebKit makes a double
  // click's extra press no event of the page's).
  static gboolean on_button(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (ev->type == GDK_BUTTON_PRESS) {
      hide_tooltip(w);
      w->shell->click_given(*w);
    }
    return FALSE;
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->shell->click_given(*w);
    return FALSE;
  }

  static gboolean on_leave(GtkWidget*, GdkEventCrossing* ev, gpointer data) {
    if (ev->detail != GDK_NOTIFY_INFERIOR) hide_tooltip(static_cast<GtkShell::Window*>(data));
    return FALSE;
  }

  // Windows open focused; with no window manager to give it, the window takes it when first shown
  // (unless it was hidden again before the server said so: presenting would show it).
  static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!w->mapped && gtk_widget_get_visible(widget)) gtk_window_present(GTK_WINDOW(widget));
    w->mapped = true;
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (w->page_watches_close && !w->destroying && w->view) {
      webkit_web_view_evaluate_javascript(w->view, "window.__QS__ && window.__QS__._closeRequested()", -1, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      return TRUE;  // the page decides, then destroys its window
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->shell->forget_window(widget);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    WindowEvent e{WindowEvent::Kind::Resized, w->label, ev->width, false, {}};
    handle_window_event(*w->shell, e);
    return FALSE;
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* ev, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    // Keys typed into a window with the focus are meant for it, not for a window it opened.
    if (ev->in) {
      w->keys_to.clear();
      for (auto& [label, other] : w->shell->windows_)
        if (other->keys_to == w->label) other->keys_to.clear();
    }
    WindowEvent e{WindowEvent::Kind::Focused, w->label, 0, ev->in != 0, {}};
    handle_window_event(*w->shell, e);
    return FALSE;
  }

  static gboolean on_state(GtkWidget* widget, GdkEventWindowState*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    WindowEvent e{WindowEvent::Kind::Resized, w->label, gtk_widget_get_allocated_width(widget), false, {}};
    handle_window_event(*w->shell, e);
    return FALSE;
  }

  static void on_drop(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer user) {
    auto* w = static_cast<GtkShell::Window*>(user);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    WindowEvent e{WindowEvent::Kind::FilesDropped, w->label, 0, false, {}};
    for (gchar** u = uris; *u; ++u) {
      gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
      if (file) {
        e.paths.push_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
    handle_window_event(*w->shell, e);
    nlohmann::json payload{{"type", "drop"}, {"paths", e.paths}};
    std::string js = "window.__QS__ && window.__QS__._dragDrop(" +
                     payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(w->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
};

GtkShell::GtkShell(std::string invoke_key, CommandHandler handler, AssetLoader assets)
    : invoke_key_(std::move(invoke_key)),
      handler_(std::move(handler)),
      assets_(std::move(assets)),
      loop_thread_(std::this_thread::get_id()),
      key_hold_limit_seconds_(kKeyHoldLimitSeconds),
      composer_wait_seconds_(kComposerWaitSeconds) {
  // This thread owns the default main context from now on, so that work posted from another thread
  // always waits for it: an unowned context (before the loop runs, or between a test's iterations)
  // would run the work on the posting thread itself.
  g_main_context_acquire(nullptr);
  set_default_window_icon();
  gdk_event_handler_set(ShellCallbacks::on_display_event, this, nullptr);
}

GtkShell::~GtkShell() {
  // Back to GTK's own handling, as before this shell.
  gdk_event_handler_set([](GdkEvent* ev, gpointer) { gtk_main_do_event(ev); }, nullptr, nullptr);
  // The windows' handlers point into this shell: none may outlive it.
  for (auto& [label, w] : windows_) {
    if (w->view) {
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w.get());
      g_signal_handlers_disconnect_by_data(w->view, w.get());
    }
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
  }
  windows_.clear();
  if (context_) g_object_unref(context_);
  g_main_context_release(nullptr);
}

int GtkShell::run() {
  loop_thread_ = std::this_thread::get_id();
  if (!quitting_) gtk_main();
  return exit_code_;
}

void GtkShell::build_window(const WindowSpec& spec) {
  if (windows_.count(spec.label)) throw AppError("a window with label `" + spec.label + "` already exists");
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = spec.label;
  w->url = std::string(kOrigin) + spec.url;
  w->composes_on_ctrl_n = spec.composes_on_ctrl_n;

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_default_size(win, spec.width, spec.height);
  gtk_window_set_resizable(win, spec.resizable);
  if (spec.min_size) {
    GdkGeometry g{};
    g.min_width = spec.min_size->first;
    g.min_height = spec.min_size->second;
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (spec.centred) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  // A window opened from another stays above it and opens centred over it, not at the screen's corner.
  auto opener = windows_.find(spec.opener);
  if (opener != windows_.end()) {
    gtk_window_set_transient_for(win, GTK_WINDOW(opener->second->window));
    gtk_window_set_position(win, GTK_WIN_POS_CENTER_ON_PARENT);
    if (spec.holds_keys) opener->second->keys_to = spec.label;
  }
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = std::string("window { background-color: ") + kThemeBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  if (spec.holds_keys) {
    w->holding_keys = true;
    w->hold_limit = g_timeout_add_seconds(key_hold_limit_seconds_, ShellCallbacks::on_hold_limit, w.get());
    // Keys typed into the opener since Ctrl+N come first.
    if (opener != windows_.end() && opener->second->awaiting_composer) {
      Window& o = *opener->second;
      w->held_keys = std::move(o.held_keys);
      o.held_keys.clear();
      o.holding_keys = o.awaiting_composer = false;
      if (o.hold_limit) g_source_remove(o.hold_limit);
      o.hold_limit = 0;
    }
  }
  g_signal_connect(w->window, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(ShellCallbacks::on_configure), w.get());
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(ShellCallbacks::on_focus), w.get());
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(ShellCallbacks::on_focus), w.get());
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(ShellCallbacks::on_state), w.get());
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(ShellCallbacks::on_key), w.get());
  g_signal_connect(w->window, "key-release-event", G_CALLBACK(ShellCallbacks::on_key), w.get());
  g_signal_connect(w->window, "map-event", G_CALLBACK(ShellCallbacks::on_map), w.get());

  Window& built = *w;
  windows_[spec.label] = std::move(w);
  if (spec.paints_before_page) {
    // Starting the web engine and the page's process takes a few hundred ms: the window shows its
    // background first. Its page follows its first frame, or a moment later if it is not drawn.
    built.pending_page = std::make_unique<WindowSpec>(spec);
    built.page_after_draw =
        g_signal_connect_after(built.window, "draw", G_CALLBACK(ShellCallbacks::on_first_draw), &built);
    built.page_timer = g_timeout_add(kPageAfterDrawLimitMs, ShellCallbacks::on_page_timer, &built);
    gtk_widget_show(built.window);
    return;
  }
  attach_page(built, spec);
  gtk_widget_show(built.window);
}

// The window's web view: its page, the bridge into it and the guards on where it may go.
void GtkShell::attach_page(Window& w, const WindowSpec& spec) {
  if (!context_) make_context();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The handler lives in the private world only: page scripts, in any frame, cannot post to it.
  std::string world_script = bridge_world_script(invoke_key_);
  WebKitUserScript* ws =
      webkit_user_script_new_for_world(world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, ws);
  webkit_user_script_unref(ws);
  std::string page_script = bridge_page_script(spec.label);
  WebKitUserScript* ps = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, ps);
  webkit_user_script_unref(ps);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "qs", kBridgeWorld);
  g_signal_connect(ucm, "script-message-with-reply-received::qs", G_CALLBACK(ShellCallbacks::on_message), &w);

  // A window opened from another shares its web process: the same program pages, and no new
  // process to start (most of a new window's wait).
  auto opener = windows_.find(spec.opener);
  WebKitWebView* related = opener != windows_.end() ? opener->second->view : nullptr;
  w.view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, spec.browser_args.has_value());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  GdkRGBA background;
  gdk_rgba_parse(&background, kThemeBackground);
  webkit_web_view_set_background_color(w.view, &background);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(ShellCallbacks::on_load), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(ShellCallbacks::on_web_process_ended), &w);
  if (spec.file_drop) g_signal_connect(w.view, "drag-data-received", G_CALLBACK(ShellCallbacks::on_drop), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(ShellCallbacks::on_button), &w);
  g_signal_connect(w.view, "button-release-event", G_CALLBACK(ShellCallbacks::on_button_release), &w);
  g_signal_connect(w.view, "leave-notify-event", G_CALLBACK(ShellCallbacks::on_leave), &w);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, w.url.c_str());
  gtk_widget_show(GTK_WIDGET(w.view));
  // A window shown before its view gave the focus to nothing: typed keys go to the page.
  if (!gtk_window_get_focus(GTK_WINDOW(w.window))) gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

// Once: the first of the window's first frame and the time limit gives it its page.
void GtkShell::attach_pending_page(Window& w) {
  if (w.page_after_draw) g_signal_handler_disconnect(w.window, w.page_after_draw);
  if (w.page_timer) g_source_remove(w.page_timer);
  w.page_after_draw = w.page_timer = 0;
  if (auto spec = std::move(w.pending_page)) attach_page(w, *spec);
}

void GtkShell::make_context() {
  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_asset, &assets_, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

bool GtkShell::has_window(const std::string& label) { return windows_.count(label) != 0; }

GtkWidget* GtkShell::native_window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->window;
}

WebKitWebView* GtkShell::web_view(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view;
}

void GtkShell::forget_window(GtkWidget* widget) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second->window == widget) {
      windows_.erase(it);
      break;
    }
  }
  // The program ends when its last window closes.
  if (windows_.empty()) {
    quitting_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
}

void GtkShell::window_op(const std::string& label, WindowOp op) {
  auto it = windows_.find(label);
  if (it == windows_.end()) throw AppError("window not found");
  Window& w = *it->second;
  GtkWindow* win = GTK_WINDOW(w.window);
  switch (op) {
    case WindowOp::Unminimize: gtk_window_deiconify(win); break;
    case WindowOp::Show: gtk_widget_show(w.window); break;
    case WindowOp::Focus: gtk_window_present(win); break;
    case WindowOp::Minimize: gtk_window_iconify(win); break;
    case WindowOp::ToggleMaximize:
      if (gtk_window_is_maximized(win))
        gtk_window_unmaximize(win);
      else
        gtk_window_maximize(win);
      break;
    case WindowOp::Close: gtk_window_close(win); break;
    case WindowOp::Destroy:
      w.destroying = true;
      gtk_widget_destroy(w.window);
      break;
    case WindowOp::StartDragging: {
      GdkDisplay* display = gtk_widget_get_display(w.window);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(win, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
      break;
    }
  }
}

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

bool GtkShell::holds_keys(const std::string& label) {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second->holding_keys;
}

// The held keys (and clicks) reach the window as if typed now, in their order, through its usual
// key handling, ahead of anything that came since.
void GtkShell::release_keys(Window& w) {
  if (!w.holding_keys) return;
  w.holding_keys = w.awaiting_composer = false;
  if (w.hold_limit) g_source_remove(w.hold_limit);
  w.hold_limit = 0;
  std::vector<GdkEvent*> held = std::move(w.held_keys);
  w.held_keys.clear();
  GdkWindow* target = gtk_widget_get_window(w.window);
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    GdkEvent* e = *it;
    if (!target) {
      gdk_event_free(e);
      continue;
    }
    if (is_key(e) && e->key.window != target) {  // keys from the opener come as this window's own
      g_object_unref(e->key.window);
      e->key.window = GDK_WINDOW(g_object_ref(target));
    }
    w.waiting.push_front(e);
  }
  pump(w);
}

GtkShell::Window* GtkShell::window_of(GdkWindow* gdk) {
  GdkWindow* top = gdk_window_get_toplevel(gdk);
  for (auto& [label, w] : windows_)
    if (gtk_widget_get_window(w->window) == top) return w.get();
  return nullptr;
}

// A click waits for the keys typed before it, a key for the clicks before it; anything after a
// waiting event waits behind it.
void GtkShell::take_input(Window& w, GdkEvent* ev) {
  bool held_click = is_button(ev) && w.holding_keys && !w.awaiting_composer;
  if (w.waiting.empty() && !held_click && !(is_button(ev) && w.keys_given > w.keys_settled) &&
      !(is_key(ev) && w.clicks_given > w.clicks_seen)) {
    hand_on(w, ev);
    return;
  }
  w.waiting.push_back(gdk_event_copy(ev));
  pump(w);
}

void GtkShell::hand_on(Window& w, GdkEvent* ev) {
  if (is_key(ev)) ++w.keys_given;
  gtk_main_do_event(ev);
}

bool GtkShell::key_awaits_click(const Window& w) {
  return !w.waiting.empty() && is_key(w.waiting.front()) && w.clicks_given > w.clicks_seen;
}

// Hands the waiting input on until a click must wait for the marker, or a key for the page to have
// had the clicks before it. A window holding keys for its own page keeps the clicks with them; its
// keys go on to that holding.
void GtkShell::pump(Window& w) {
  while (!w.waiting.empty() && !w.marker_out) {
    GdkEvent* ev = w.waiting.front();
    if (is_button(ev)) {
      if (w.holding_keys && !w.awaiting_composer) {
        w.waiting.pop_front();
        w.held_keys.push_back(ev);
        continue;
      }
      if (w.keys_given > w.keys_settled) {
        send_marker(w, gdk_event_get_time(ev));
        return;
      }
    }
    if (key_awaits_click(w)) {
      start_probe(w);
      return;
    }
    w.waiting.pop_front();
    hand_on(w, ev);
    gdk_event_free(ev);
  }
}

void GtkShell::click_given(Window& w) {
  ++w.clicks_given;
  w.clicks_seen_since = g_get_monotonic_time();
}

// Asks the page at once, then every kProbeMs while input waits for it.
void GtkShell::start_probe(Window& w) {
  if (!w.probe) w.probe = g_timeout_add(kProbeMs, ShellCallbacks::on_probe, &w);
  ShellCallbacks::on_probe(&w);
}

// The page's count of clicks when it answered (none: a page without the count takes every click).
// Only a page that answers but has taken no click for as long as a marker may take (it never got
// the click: a pointer grab elsewhere) lets the keys go without it.
void GtkShell::clicks_counted(Window& w, std::optional<std::int64_t> clicks) {
  std::uint64_t seen = clicks && *clicks >= 0 ? static_cast<std::uint64_t>(*clicks) : w.clicks_given;
  gint64 now = g_get_monotonic_time();
  if (seen != w.clicks_seen) {
    w.clicks_seen_since = now;
  } else if (key_awaits_click(w) && now - w.clicks_seen_since >= kMarkerIdleLimitUs) {
    log_line("the page of window `" + w.label + "` did not count a click; the keys after it go on without it");
    seen = w.clicks_given;
  }
  w.clicks_given = std::max(w.clicks_given, seen);
  w.clicks_seen = seen;
  pump(w);
}

// A new page has had no input yet.
void GtkShell::page_counts_afresh(Window& w) {
  w.clicks_given = w.clicks_seen = 0;
  pump(w);
}

// Straight to the web view, behind the keys WebKit still has for the page.
void GtkShell::send_marker(Window& w, std::uint32_t time) {
  GdkWindow* top = gtk_widget_get_window(w.window);
  if (!top || !w.view) {
    w.keys_settled = w.keys_given;
    return;
  }
  GdkEvent* m = gdk_event_new(GDK_KEY_PRESS);
  m->key.window = GDK_WINDOW(g_object_ref(top));
  m->key.send_event = TRUE;
  m->key.time = time;
  m->key.keyval = GDK_KEY_VoidSymbol;
  gdk_event_set_device(m, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(top))));
  w.marker_out = true;
  w.marker_keys = w.keys_given;
  w.marker_time = time;
  w.page_keys.reset();
  w.page_keys_since = g_get_monotonic_time();
  if (!w.probe) w.probe = g_timeout_add(kProbeMs, ShellCallbacks::on_probe, &w);
  gtk_widget_event(GTK_WIDGET(w.view), m);
  gdk_event_free(m);
}

void GtkShell::marker_back(Window& w) {
  if (!w.marker_out) return;
  w.marker_out = false;
  w.keys_settled = w.marker_keys;
  pump(w);
}

void GtkShell::set_window_title(const std::string& label, const std::string& title) {
  auto it = windows_.find(label);
  if (it == windows_.end()) throw AppError("window not found");
  gtk_window_set_title(GTK_WINDOW(it->second->window), title.c_str());
}

std::optional<bool> GtkShell::is_minimized(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(it->second->window);
  if (!gdk) return std::nullopt;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkShell::emit_to_windows(const std::string& name, const std::string& payload_json) {
  std::string js = "window.__QS__ && window.__QS__._emit(" + nlohmann::json(name).dump() + "," + payload_json + ")";
  post([this, js] {
    for (auto& [label, w] : windows_)
      if (w->view)
        webkit_web_view_evaluate_javascript(w->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

bool GtkShell::post(std::function<void()> task) {
  post_to_main_loop(std::move(task));
  return true;
}

bool GtkShell::on_event_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

void GtkShell::exit(int code) {
  post([this, code] {
    exit_code_ = code;
    quitting_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkShell::build_tray() {
  // Host reports reach the loop after this returns, so tray_ is set by then.
  if (!tray_)
    tray_ = std::make_unique<Tray>(*this, [this](bool present) {
      if (tray_) tray_->stand_in.set_visible(!present);
    });
}

// Any thread: the tray belongs to the event loop, which may not have built it yet.
void GtkShell::set_new_mail_indicator(bool on) {
  post([this, on] {
    if (!tray_) return;
    tray_->icon.set_new_mail_indicator(on);
    tray_->stand_in.set_new_mail_indicator(on);
  });
}

GtkStatusIcon* GtkShell::tray_stand_in() { return tray_ ? tray_->stand_in.icon() : nullptr; }

GtkWidget* GtkShell::tray_stand_in_menu() { return tray_ ? tray_->stand_in.menu() : nullptr; }

void GtkShell::on_script_message(Window& w, const std::string& cmd, const std::string& args_json, Responder respond) {
  nlohmann::json args;
  try {
    // The strict reader bounds the nesting depth before anything recursive touches the payload.
    args = args_json.empty() ? nlohmann::json::object() : to_nlohmann(json::parse_value(args_json));
  } catch (const std::exception&) {
    respond(false, nlohmann::json("invalid arguments").dump());
    return;
  }
  if (cmd.rfind("plugin:", 0) == 0) {
    if (!capability_allows(w.label, cmd)) {
      respond(false, nlohmann::json(cmd + " not allowed").dump());
      return;
    }
    window_builtin(w, cmd.substr(cmd.find('|') + 1), args, respond);
    return;
  }
  handler_(*this, CommandCall{cmd, std::move(args), w.label}, std::move(respond));
}

void GtkShell::window_builtin(Window& w, const std::string& op, const nlohmann::json& args, const Responder& respond) {
  try {
    if (op == "listen" || op == "unlisten") {
      // Events reach every page; listening is kept by the page's own script.
    } else if (op == "watch_close") {
      w.page_watches_close = true;
    } else if (op == "minimize") {
      window_op(w.label, WindowOp::Minimize);
    } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
      window_op(w.label, WindowOp::ToggleMaximize);
    } else if (op == "close") {
      window_op(w.label, WindowOp::Close);
    } else if (op == "destroy") {
      std::string label = w.label;
      respond(true, "null");
      window_op(label, WindowOp::Destroy);
      return;
    } else if (op == "set_title") {
      set_window_title(w.label, args.value("title", std::string()));
    } else if (op == "start_dragging") {
      window_op(w.label, WindowOp::StartDragging);
    } else if (op == "release_keys") {
      release_keys(w);
    } else {
      respond(false, nlohmann::json("plugin:window|" + op + " not allowed").dump());
      return;
    }
    respond(true, "null");
  } catch (const std::exception& e) {
    respond(false, nlohmann::json(e.what()).dump());
  }
}

}  // namespace qs
