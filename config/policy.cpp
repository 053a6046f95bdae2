#include "config/policy.h"

namespace varnel::app_config {
namespace {

// "a b" with empty items left out.
std::string join(std::initializer_list<std::string> items) {
  std::string out;
  for (const auto& i : items) {
    if (i.empty()) continue;
    if (!out.empty()) out += ' ';
    out += i;
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> policy_directives(const Origins& o) {
  // The sign-in script's page holds the command bridge: besides the program's
  // own scripts only that script's origin may run; the bot challenge is
  // framed, never run in the page.
  return {
      {"base-uri", "'self'"},
      {"connect-src", "'self' ipc: http://ipc.localhost https: http: ws: wss: reader: http://reader.localhost"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", join({origin_of(o.challenge), origin_of(o.auth_script), "http://127.0.0.1:*"})},
      {"img-src", "'self' data: blob: https: http: reader: http://reader.localhost music: http://music.localhost"},
      {"media-src", "'self' data: blob: https: http: music: http://music.localhost"},
      {"object-src", "'none'"},
      {"script-src", join({"'self'", origin_of(o.auth_script)})},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
}

}  // namespace varnel::app_config
