#include "platform/session_bus.hpp"

namespace qs {

GDBusConnection* open_session_bus() {
  GError* error = nullptr;
  GDBusConnection* connection = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (error) g_error_free(error);  // no bus is an answer, not a fault: the caller goes on without one
  return connection;
}

}  // namespace qs
