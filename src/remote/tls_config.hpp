// The TLS server configuration of one server start: TLS 1.3 only, the three TLS 1.3 suites in the
// client's order, groups x25519, P-256 and P-384, no client certificate, no ALPN, no early data,
// and an in-memory session cache of 256 entries with two stateful tickets per full handshake.
// Immutable once built; shared by every connection of that start.
#pragma once

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "remote/certificate.hpp"

namespace qs {

// Throws AppError with OpenSSL's text when the certificate or key is refused or they do not match.
std::shared_ptr<boost::asio::ssl::context> build_tls_context(const ServerIdentity& identity);

}  // namespace qs
