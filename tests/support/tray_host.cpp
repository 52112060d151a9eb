#include "support/tray_host.hpp"

#include <stdexcept>

#include "platform/session_bus.hpp"

namespace qs::test {

namespace {

constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>)";

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

}  // namespace

TrayHost::TrayHost() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  connection_ = open_session_bus();
  if (!connection_) throw std::runtime_error("no session bus connection");
  thread_ = std::thread([this] { run(); });
  std::unique_lock l(mutex_);
  if (!changed_.wait_for(l, std::chrono::seconds(10), [&] { return owned_; }))
    throw std::runtime_error("the watcher name was not granted");
}

TrayHost::~TrayHost() {
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void TrayHost::run() {
  g_main_context_push_thread_default(context_);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&TrayHost::on_call, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  owner_ = g_bus_own_name_on_connection(
      connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<TrayHost*>(data);
        std::lock_guard l(self->mutex_);
        self->owned_ = true;
        self->changed_.notify_all();
      },
      nullptr, this, nullptr);
  g_main_loop_run(loop_);
  g_bus_unown_name(owner_);
  g_dbus_connection_unregister_object(connection_, registration_);
  g_main_context_pop_thread_default(context_);
}

void TrayHost::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<TrayHost*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    std::lock_guard l(self->mutex_);
    self->items_.emplace_back(service);
    self->changed_.notify_all();
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

std::optional<std::string> TrayHost::wait_item(std::chrono::milliseconds timeout) {
  std::unique_lock l(mutex_);
  if (!changed_.wait_for(l, timeout, [&] { return items_.size() > taken_; })) return std::nullopt;
  return items_[taken_++];
}

GVariant* TrayHost::call(const std::string& item, const char* path, const char* interface, const char* method,
                         GVariant* params) {
  return g_dbus_connection_call_sync(connection_, item.c_str(), path, interface, method, params, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

GVariant* TrayHost::property(const std::string& item, const char* path, const char* interface, const char* name) {
  GVariant* reply = call(item, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

RgbaImage TrayHost::icon(const std::string& item) {
  GVariant* pixmaps = property(item, kItemPath, kItemInterface, "IconPixmap");
  RgbaImage out;
  if (!pixmaps) return out;
  if (g_variant_n_children(pixmaps) > 0) {
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    out = RgbaImage(w, h);
    for (gsize i = 0; i + 3 < n && i + 3 < out.pixels.size(); i += 4) {
      out.pixels[i] = argb[i + 1];
      out.pixels[i + 1] = argb[i + 2];
      out.pixels[i + 2] = argb[i + 3];
      out.pixels[i + 3] = argb[i];
    }
    g_variant_unref(bytes);
  }
  g_variant_unref(pixmaps);
  return out;
}

std::string TrayHost::tooltip(const std::string& item) {
  GVariant* tip = property(item, kItemPath, kItemInterface, "ToolTip");
  if (!tip) return "";
  const gchar* title = nullptr;
  g_variant_get_child(tip, 2, "&s", &title);
  std::string out = title ? title : "";
  g_variant_unref(tip);
  return out;
}

std::vector<std::string> TrayHost::menu_labels(const std::string& item) {
  GVariant* menu_path = property(item, kItemPath, kItemInterface, "Menu");
  std::vector<std::string> labels;
  if (!menu_path) return labels;
  const std::string path = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  const gchar* const no_names[] = {nullptr};
  GVariant* reply = call(item, path.c_str(), kMenuInterface, "GetLayout", g_variant_new("(ii^as)", 0, -1, no_names));
  if (!reply) return labels;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) labels.emplace_back(label);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return labels;
}

void TrayHost::click(const std::string& item) {
  if (GVariant* r = call(item, kItemPath, kItemInterface, "Activate", g_variant_new("(ii)", 10, 10)))
    g_variant_unref(r);
}

void TrayHost::choose_menu_item(const std::string& item, int position) {
  GVariant* r = call(item, "/MenuBar", kMenuInterface, "Event",
                     g_variant_new("(isvu)", position, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
}

}  // namespace qs::test
