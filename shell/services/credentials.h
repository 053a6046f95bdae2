// Named secrets in the system keyring (the Secret Service, through
// libsecret): the interface's sign-in records and session seats, the
// Suwayomi password and the catalog server's password.
//
// An item is found under service "com.varnel.desktop" and account = its
// name (`secret-tool lookup service com.varnel.desktop account NAME`). The
// catalog server's password, item "opds", keeps the schema it was first
// stored under, so passwords kept by earlier builds are still found.
//
// When no Secret Service answers, a value is kept in this process's memory
// only, for this run, and `in_keyring` says so; nothing is written to a file.
// Calls may wait on D-Bus: run them on the blocking pool. Thread-safe.
// Values are never logged; names are.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varnel::services::credentials {

// The catalog server's password.
inline constexpr std::string_view kOpdsItem = "opds";

// Whether the interface may read and write `name`: "varnel.desktop.auth",
// "varnel.<site>.auth" for the six tracking sites, "varnel.together.session",
// and the Suwayomi password "varnel.suwayomi.pass", alone or followed by ":"
// and a scope of the caller's (its server address and user name, up to 512
// printable characters).
bool accepted(std::string_view name);

struct Kept {
  std::optional<std::string> value;  // nothing when none is kept
  bool in_keyring = false;           // false: no Secret Service answered
};

Kept load(std::string_view name);

// The longest value kept, in bytes.
inline constexpr std::size_t kMaxValueBytes = 64 * 1024;

// Keep `value` under `name`; returns whether the keyring took it. A value
// holding NUL (the keyring would keep it cut there) or longer than
// kMaxValueBytes is refused before anything is kept.
Result<bool> store(std::string_view name, const std::string& value);
// Forget `name`; returns whether the keyring answered.
bool erase(std::string_view name);

}  // namespace varnel::services::credentials
