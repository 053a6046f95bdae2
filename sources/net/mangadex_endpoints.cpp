/*
 * Reads each MangaDex address and the CA file path from the environment on request, with a
 * built-in address as the fallback.
 */
#include "sources/net/mangadex_endpoints.h"

#include <cstdlib>
#include <string_view>

namespace varnel::sources {
namespace {

// The variable's value when it is an https address with a host, else
// `fallback`.
std::string https_setting(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  constexpr std::string_view scheme = "https://";
  if (v) {
    std::string_view s(v);
    if (s.starts_with(scheme) && s.size() > scheme.size() && s[scheme.size()] != '/') return std::string(s);
  }
  return std::string(fallback);
}

}  // namespace

std::string mangadex_api_origin() { return https_setting("VARNEL_MANGADEX_API", "https://api.mangadex.org"); }
std::string mangadex_cover_base() {
  return https_setting("VARNEL_MANGADEX_COVERS", "https://uploads.mangadex.org/covers");
}
std::string mangadex_cover_prefix() {
  return https_setting("VARNEL_MANGADEX_COVER_PREFIX", "https://uploads.mangadex.org/");
}
std::string mangadex_ca_file() {
  const char* v = std::getenv("VARNEL_MANGADEX_CA_FILE");
  return v ? std::string(v) : std::string();
}

}  // namespace varnel::sources
