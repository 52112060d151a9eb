// The remote access server's status and management: each command reads its arguments, acts, and
// answers the resulting status.
#include "commands/bodies.hpp"
#include "remote/management.hpp"
#include "shell/remote_host.hpp"

namespace qs::commands {

std::string remote_status(Invocation& in) {
  AppStatePtr state = in.state();
  return write_remote_status(build_remote_status(*remote_host(state)));
}

std::string remote_configure(Invocation& in) {
  AppStatePtr state = in.state();
  const bool enabled = in.boolean("enabled");
  const std::uint16_t port = in.port("port");
  const bool lan_only = in.boolean("lanOnly");
  return write_remote_status(configure_remote(remote_host(state), enabled, port, lan_only));
}

std::string remote_disconnect(Invocation& in) {
  AppStatePtr state = in.state();
  const std::string device_id = in.string("deviceId");
  return write_remote_status(disconnect_remote_device(remote_host(state), device_id));
}

std::string remote_new_certificate(Invocation& in) {
  AppStatePtr state = in.state();
  return write_remote_status(renew_remote_certificate(remote_host(state)));
}

}  // namespace qs::commands
