// The server's self-signed certificate: made on first use (ECDSA P-256, valid 1975 to 4096), kept
// in the data directory's "remote" folder as "cert.der" beside the private key sealed in
// "key.qsx", and known to remote computers by its fingerprint. One process-wide mutex serialises
// loading, making and deleting, so two callers never leave a certificate of one beside the key of
// the other. Blocks the caller on file and key work; any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "util/files.hpp"

namespace qs {

struct ServerIdentity {
  std::string certificate;  // DER
  std::string private_key;  // PKCS#8 DER
  std::string fingerprint;
};

// Loads the stored pair, converting an older plain "key.der"; makes and stores a new pair when
// none is usable (missing, unreadable, or a key that does not belong to the certificate). Throws
// AppError: the file-key or I/O error, or "could not make a certificate: {}".
ServerIdentity load_or_create_certificate(const std::filesystem::path& data_dir);

// Deletes "cert.der", "key.qsx" and "key.der", errors dropped, so the next load makes a new pair.
void delete_certificate_files(const std::filesystem::path& data_dir);

// SHA-256 of the DER as 16 groups of 4 upper-case hex digits joined by blanks (79 characters).
std::string certificate_fingerprint(std::string_view der);

// The certificate and key belong together and both parse. Pure.
bool certificate_matches_key(std::string_view cert_der, std::string_view key_der);

// Taken by the three calls above; the server's start and stop take RemoteState::lifecycle first.
std::mutex& certificate_mutex();

}  // namespace qs
