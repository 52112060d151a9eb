// The remote access server's status and settings. The server is not in this build yet: each
// command reads its arguments, then says so.
#include "commands/bodies.hpp"

namespace qs::commands {

std::string remote_status(Invocation& in) {
  (void)in.state();
  not_available_yet();
}

std::string remote_configure(Invocation& in) {
  (void)in.state();
  (void)in.boolean("enabled");
  (void)in.port("port");
  (void)in.boolean("lanOnly");
  not_available_yet();
}

std::string remote_disconnect(Invocation& in) {
  (void)in.state();
  (void)in.string("deviceId");
  not_available_yet();
}

std::string remote_new_certificate(Invocation& in) {
  (void)in.state();
  not_available_yet();
}

}  // namespace qs::commands
