/*
 * Works out the per-user directories from the environment on each call and creates none of them.
 * base picks the parent directory and with_id appends the identifier, passing an empty result
 * through.
 */
#include "shell/dirs.h"

#include <cstdlib>
#include <string>

namespace varnel::dirs {
namespace {

// XDG says a relative value is invalid and must be ignored.
std::optional<std::filesystem::path> base(const char* var, const char* home_rel) {
  // With XDG_CACHE_HOME set to "/tmp/c", cache_dir gives /tmp/c/com.varnel.desktop; set to "c", it
  // falls back to .cache under HOME.
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / home_rel;
  return std::nullopt;
}

std::optional<std::filesystem::path> with_id(std::optional<std::filesystem::path> p) {
  if (!p) return std::nullopt;
  return *p / kIdentifier;
}

}  // namespace

std::optional<std::filesystem::path> cache_dir() { return with_id(base("XDG_CACHE_HOME", ".cache")); }
std::optional<std::filesystem::path> local_data_dir() { return with_id(base("XDG_DATA_HOME", ".local/share")); }
// The same directory as local_data_dir, so the two share their files.
std::optional<std::filesystem::path> data_dir() { return with_id(base("XDG_DATA_HOME", ".local/share")); }
std::optional<std::filesystem::path> config_dir() { return with_id(base("XDG_CONFIG_HOME", ".config")); }

}  // namespace varnel::dirs
