/*
 * Keeps one password in the Secret Service, with a copy in memory to fall back on. Saving tries
 * the keyring first and fills the memory copy when that fails; loading asks the memory copy first,
 * so a password the keyring refused hides an older one still stored there. The next save that
 * works drops the memory copy.
 */
#include "opds/keyring.h"

#include <libsecret/secret.h>

#include <optional>

#include "base/mutex.h"
#include "shell/log.h"

namespace varnel::opds {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.varnel.desktop.opds",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}
// Lookup, store and clear all match on this pair and the schema name; changing one of them leaves
// an already stored password out of reach.
constexpr const char* kService = "com.varnel.desktop";
constexpr const char* kAccount = "opds";

// The password of this run when the keyring could not take it.
base::Guarded<std::optional<std::string>>& session_password() {
  static base::Guarded<std::optional<std::string>> p;
  return p;
}

// Takes over `error` and frees it; callers must not touch it afterwards.
void warn(GError* error) {
  log_line("opds_keyring", std::string("system keyring unavailable: ") + (error ? error->message : "unknown error"));
  if (error) g_error_free(error);
}

}  // namespace

StoredPassword load_password() {
  auto session = session_password().with([](auto& p) { return p; });
  if (session) return {*session, false};
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
  if (error) {
    warn(error);
    return {"", false};
  }
  // Nothing found and no error means the keyring answered but holds no password: empty, with
  // in_keyring true.
  StoredPassword out{found ? std::string(found) : std::string(), true};
  if (found) secret_password_free(found);
  return out;
}

bool save_password(const std::string& password) {
  GError* error = nullptr;
  if (password.empty()) {
    secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
  } else {
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Varnel OPDS server password", password.c_str(),
                               nullptr, &error, "service", kService, "account", kAccount, nullptr);
  }
  // Judged by the error, not the return value: clearing when nothing is stored is no failure.
  if (error) {
    warn(error);
    // An empty password is kept too: load_password then returns it instead of asking the keyring.
    session_password().with([&](auto& p) { p = password; });
    return false;
  }
  session_password().with([](auto& p) { p.reset(); });
  return true;
}

}  // namespace varnel::opds
