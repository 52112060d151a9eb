// What the desktop's four remote commands do: turning the server on or off with its port and
// network filter, forgetting one computer, and replacing the certificate. Each answers the status
// that results. Work happens on the caller's thread (file removal, the restart); call from any
// thread but the server's own I/O threads. configure_remote throws AppError; the others report
// nothing.
#pragma once

#include <cstdint>
#include <string>

#include "remote/host.hpp"
#include "remote/status.hpp"

namespace qs {

inline constexpr std::uint16_t kLowestRemotePort = 1024;

// A port below 1024 is refused before anything is written; a failed restart shows as the status's
// error.
Status configure_remote(const RemoteHostPtr& host, bool enabled, std::uint16_t port, bool lan_only);
Status disconnect_remote_device(const RemoteHostPtr& host, const std::string& device_id);
// Every session ends (its uploads deleted); remembered computers stay.
Status renew_remote_certificate(const RemoteHostPtr& host);

}  // namespace qs
