#include "platform/status_notifier.hpp"

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/session_bus.hpp"

namespace qs {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
 </interface>
</node>)xml";

std::atomic<int> item_count{0};

// The icon as the protocol carries it: ARGB32 in network byte order, one size.
GVariant* pixmap_variant(const RgbaImage& image) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (image.width > 0 && image.height > 0) {
    std::vector<std::uint8_t> argb(image.pixels.size());
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
      argb[i] = image.pixels[i + 3];
      argb[i + 1] = image.pixels[i];
      argb[i + 2] = image.pixels[i + 1];
      argb[i + 3] = image.pixels[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_builder_end(&list);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

class DbusNotifier final : public StatusNotifier {
 public:
  explicit DbusNotifier(StatusNotifierSpec spec)
      : spec_(std::move(spec)),
        bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++item_count)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Shared: the constructor may return while set_value is still finishing.
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    thread_ = std::thread([this, ready] {
      pthread_setname_np(pthread_self(), "qs-tray");
      g_main_context_push_thread_default(context_);
      connect();
      ready->set_value();
      g_main_loop_run(loop_);
      disconnect();
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
  }

  ~DbusNotifier() override {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void set_icon(const RgbaImage& icon) override {
    {
      std::lock_guard l(mutex_);
      if (spec_.icon == icon) return;
      spec_.icon = icon;
    }
    signal_later("NewIcon");
  }

  void set_tooltip(const std::string& text) override {
    {
      std::lock_guard l(mutex_);
      if (spec_.tooltip == text) return;
      spec_.tooltip = text;
    }
    signal_later("NewToolTip");
  }

  std::string bus_name() const override { return connection_ ? bus_name_ : std::string(); }

 private:
  struct Signal {
    DbusNotifier* self;
    const char* name;
  };

  // On the notifier's thread, where the connection lives.
  void signal_later(const char* name) {
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Signal*>(data);
          if (s->self->connection_)
            g_dbus_connection_emit_signal(s->self->connection_, nullptr, kItemPath, kItemInterface, s->name, nullptr,
                                          nullptr);
          return G_SOURCE_REMOVE;
        },
        new Signal{this, name}, [](gpointer data) { delete static_cast<Signal*>(data); });
  }

  void connect() {
    connection_ = open_session_bus();
    if (!connection_) {
      if (spec_.on_host) spec_.on_host(false);
      return;
    }
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable item_vtable = {
        &DbusNotifier::item_call, &DbusNotifier::item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {
        &DbusNotifier::menu_call, &DbusNotifier::menu_property, nullptr, {}};
    item_registration_ = g_dbus_connection_register_object(connection_, kItemPath, node->interfaces[0], &item_vtable,
                                                           this, nullptr, nullptr);
    menu_registration_ = g_dbus_connection_register_object(connection_, kMenuPath, node->interfaces[1], &menu_vtable,
                                                           this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_id_ = g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             &DbusNotifier::name_acquired, nullptr, this, nullptr);
  }

  void disconnect() {
    if (!connection_) return;
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (owner_id_) g_bus_unown_name(owner_id_);
    g_dbus_connection_unregister_object(connection_, item_registration_);
    g_dbus_connection_unregister_object(connection_, menu_registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
  }

  // Once the name is ours, register with every tray host that is or comes on the bus.
  static void name_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (self->watch_id_) return;
    self->watch_id_ =
        g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &DbusNotifier::host_appeared, &DbusNotifier::host_vanished, self, nullptr);
  }

  static void host_appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (self->spec_.on_host) self->spec_.on_host(true);
    g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static void host_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (self->spec_.on_host) self->spec_.on_host(false);
  }

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (g_strcmp0(method, "Activate") == 0 && self->spec_.on_activate) self->spec_.on_activate();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    std::lock_guard l(self->mutex_);
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("Communications");
    if (p == "Id") return g_variant_new_string(self->spec_.id.c_str());
    if (p == "Title") return g_variant_new_string(self->spec_.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmap_variant(self->spec_.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->spec_.tooltip.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon, overlay, attention and movie names: none
  }

  // Item 0 is the root; the menu's items are 1, 2, ... in order.
  GVariant* item_properties(int id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const auto& item = spec_.menu[static_cast<std::size_t>(id - 1)];
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.second.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  bool is_item(int id) const { return id >= 0 && id <= static_cast<int>(spec_.menu.size()); }

  GVariant* layout(int id) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0) {
      for (int i = 1; i <= static_cast<int>(spec_.menu.size()); ++i) g_variant_builder_add(&children, "v", layout(i));
    }
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id), g_variant_builder_end(&children));
  }

  void menu_event(int id, const char* event) const {
    if (id >= 1 && is_item(id) && g_strcmp0(event, "clicked") == 0 && spec_.on_menu)
      spec_.on_menu(spec_.menu[static_cast<std::size_t>(id - 1)].first);
  }

  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    const std::string m = method;
    if (m == "GetLayout") {
      gint32 parent = 0;
      g_variant_get_child(params, 0, "i", &parent);
      if (!self->is_item(parent)) return unknown_item(invocation);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, self->layout(parent)));
    } else if (m == "GetGroupProperties") {
      GVariant* ids = g_variant_get_child_value(params, 0);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gsize n = 0;
      const gint32* wanted = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
      for (int id = 0; id <= static_cast<int>(self->spec_.menu.size()); ++id) {
        bool asked = n == 0;
        for (gsize i = 0; i < n && !asked; ++i) asked = wanted[i] == id;
        if (asked) g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(id));
      }
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      if (!self->is_item(id)) return unknown_item(invocation);
      GVariant* props = self->item_properties(id);
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(g_variant_ref_sink(props));
      if (!value) return unknown_item(invocation);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      self->menu_event(id, event);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (self->is_item(id))
          self->menu_event(id, event);
        else
          g_variant_builder_add(&errors, "i", id);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    } else if (m == "AboutToShow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  static void unknown_item(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such item");
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer) {
    const std::string p = name;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
  }

  mutable std::mutex mutex_;  // guards spec_.icon and spec_.tooltip; the rest never changes
  StatusNotifierSpec spec_;
  const std::string bus_name_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // The rest belongs to the notifier's thread.
  GDBusConnection* connection_ = nullptr;
  guint item_registration_ = 0, menu_registration_ = 0, owner_id_ = 0, watch_id_ = 0;
};

}  // namespace

std::unique_ptr<StatusNotifier> StatusNotifier::start(StatusNotifierSpec spec) {
  return std::make_unique<DbusNotifier>(std::move(spec));
}

}  // namespace qs
