// Who this installation is on the network: the TLS identity kept in
// "share-identity.json", the share device id, offer ids and the default
// device name, and the reading of a peer's advertised TLS port and
// fingerprint.
//
// The identity file is created once and replaced only when it is missing or
// does not hold two strictly decodable Base64 members; it is written to a
// 0600 temporary file beside it, flushed and renamed, so a crash never
// leaves half a file and the fingerprint peers pin never changes silently.
// Everything here may run on any thread; load_or_create_identity() blocks
// on the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/result.h"

namespace varnel::share {

inline constexpr std::string_view kIdentityFile = "share-identity.json";

struct Identity {
  std::string cert;  // DER
  std::string key;   // PKCS#8 DER
  std::string fingerprint;
};

// SHA-256 of `der` as 64 lower-case hex digits.
std::string fingerprint(std::string_view der);

// 16 hex digits from a fixed label and the systemd machine id; the same on
// every call on one machine (an unreadable machine id hashes as empty).
std::string device_id();
std::string device_id_for(std::string_view machine_id);

// 16 hex digits from 64 random bits: an accepted offer's only credential.
std::string new_id();

// The pretty host name, else the host name, else COMPUTERNAME, HOSTNAME,
// "Varnel PC"; trimmed, never empty.
std::string computer_name();
// The same from given sources (empty = none), for tests.
std::string computer_name_from(std::string_view system_name, const char* computer_env, const char* hostname_env);

// A new P-256 key and its self-signed certificate (SAN "varnel.local",
// valid 1975-01-01 to 4096-01-01).
Result<Identity> generate_identity();

// The identity under `data_dir`, made and saved when the file is missing or
// unusable; none when a new one cannot be made or saved (logged).
std::optional<Identity> load_or_create_identity(const std::filesystem::path& data_dir);

// A peer's TLS port and fingerprint from its TXT values; none unless the
// port is a decimal 1..65535 (one leading "+" allowed) and the trimmed,
// lower-cased fingerprint is 64 hex digits.
std::optional<std::pair<std::uint16_t, std::string>> tls_of(const std::optional<std::string>& tls,
                                                            const std::optional<std::string>& fp);

// `what`, followed by OpenSSL's first queued error, which is cleared.
std::string ssl_error_text(std::string_view what);

// Writes `bytes` to `path` through a 0600 temporary file beside it that is
// flushed and renamed over it. The error is the system's text.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace varnel::share
