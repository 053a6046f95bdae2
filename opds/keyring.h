// The catalog server's password in the system keyring (the Secret Service,
// through libsecret).
//
// When no Secret Service answers, the password is kept in this process's
// memory only, for this run, and `in_keyring` says so; it is never written
// to a file. Calls may wait on D-Bus: run them on the blocking pool.
// Thread-safe. The password is never logged.
#pragma once

#include <string>

namespace varnel::opds {

struct StoredPassword {
  std::string password;  // empty when none is kept
  bool in_keyring = false;
};

StoredPassword load_password();
// An empty password removes the stored one. Returns where it is kept.
bool save_password(const std::string& password);

}  // namespace varnel::opds
