/*
 * Stores, loads and forgets named secrets through libsecret, falling back on a map in memory when
 * the keyring reports an error. The map takes precedence: load asks it first, a failed store or
 * erase writes an entry there, and a successful one removes it. Thus a stale keyring item can't
 * hide a newer change made during this run. Names are to be checked with accepted beforehand,
 * since the other functions don't do it.
 */
#include "shell/services/credentials.h"

#include <libsecret/secret.h>

#include <array>
#include <map>

#include "base/mutex.h"
#include "shell/log.h"

namespace varnel::services::credentials {
namespace {

constexpr const char* kService = "com.varnel.desktop";

// The schema keeps the name pointer without copying the text, so name must live as long as the
// schema; the callers pass string literals.
SecretSchema make_schema(const char* name) {
  return {name,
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
}

// The catalog password keeps the schema of the builds that stored it first.
const SecretSchema* schema_for(std::string_view name) {
  // With SECRET_SCHEMA_NONE, libsecret matches the schema's name as well as the attributes, so an
  // item stored under one of these isn't found through the other.
  static const SecretSchema opds = make_schema("com.varnel.desktop.opds");
  static const SecretSchema named = make_schema("com.varnel.desktop.credential");
  return name == kOpdsItem ? &opds : &named;
}

std::string label_for(std::string_view name) {
  if (name == kOpdsItem) return "Varnel OPDS server password";
  return "Varnel " + std::string(name);
}

// Per name, what this run keeps because the keyring could not take it:
// a value, or nothing for a name forgotten meanwhile.
using SessionItems = std::map<std::string, std::optional<std::string>, std::less<>>;
base::Guarded<SessionItems>& session_items() {
  static base::Guarded<SessionItems> items;
  return items;
}

// Takes ownership of error and frees it, so callers mustn't use it afterwards.
void warn(std::string_view name, GError* error) {
  log_line("Credentials",
           "system keyring unavailable for " + std::string(name) + ": " + (error ? error->message : "unknown error"));
  if (error) g_error_free(error);
}

// The limit counts bytes, not characters. Bytes from 0x80 up pass, so UTF-8 text is allowed.
bool printable_scope(std::string_view s) {
  if (s.empty() || s.size() > 512) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

bool accepted(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kFixed = {
      "varnel.desktop.auth", "varnel.anilist.auth",      "varnel.mal.auth",       "varnel.mangabaka.auth",
      "varnel.kitsu.auth",   "varnel.mangaupdates.auth", "varnel.shikimori.auth", "varnel.together.session",
  };
  for (auto n : kFixed)
    if (name == n) return true;
  constexpr std::string_view kSuwayomi = "varnel.suwayomi.pass";
  if (name == kSuwayomi) return true;
  // "varnel.suwayomi.pass:a" is accepted. "varnel.suwayomi.pass:" is refused because its scope is
  // empty, and "varnel.suwayomi.password" because a "w" stands where the colon must be.
  return name.starts_with(kSuwayomi) && name.size() > kSuwayomi.size() && name[kSuwayomi.size()] == ':' &&
         printable_scope(name.substr(kSuwayomi.size() + 1));
}

Kept load(std::string_view name) {
  // The outer optional says whether there is an entry, the inner one whether it holds a value. An
  // entry without a value marks a forgotten name and still stops the keyring lookup.
  auto session = session_items().with([&](SessionItems& items) -> std::optional<std::optional<std::string>> {
    auto it = items.find(name);
    if (it == items.end()) return std::nullopt;
    return it->second;
  });
  if (session) return {*session, false};
  GError* error = nullptr;
  std::string account(name);
  gchar* found = secret_password_lookup_sync(schema_for(name), nullptr, &error, "service", kService, "account",
                                             account.c_str(), nullptr);
  if (error) {
    warn(name, error);
    return {std::nullopt, false};
  }
  Kept out{std::nullopt, true};
  if (found) {
    out.value = std::string(found);
    secret_password_free(found);
  }
  return out;
}

Result<bool> store(std::string_view name, const std::string& value) {
  if (value.find('\0') != std::string::npos) return fail("A credential can't hold a NUL character.");
  if (value.size() > kMaxValueBytes) return fail("A credential can't be longer than 64 KiB.");
  GError* error = nullptr;
  std::string account(name);
  secret_password_store_sync(schema_for(name), SECRET_COLLECTION_DEFAULT, label_for(name).c_str(), value.c_str(),
                             nullptr, &error, "service", kService, "account", account.c_str(), nullptr);
  if (error) {
    warn(name, error);
    session_items().with([&](SessionItems& items) { items[account] = value; });
    return false;
  }
  session_items().with([&](SessionItems& items) { items.erase(account); });
  return true;
}

bool erase(std::string_view name) {
  GError* error = nullptr;
  std::string account(name);
  secret_password_clear_sync(schema_for(name), nullptr, &error, "service", kService, "account", account.c_str(),
                             nullptr);
  if (error) {
    warn(name, error);
    // The keyring may still hold the old value, so an empty entry is needed to keep load from
    // returning it.
    session_items().with([&](SessionItems& items) { items[account] = std::nullopt; });
    return false;
  }
  session_items().with([&](SessionItems& items) { items.erase(account); });
  return true;
}

}  // namespace varnel::services::credentials
