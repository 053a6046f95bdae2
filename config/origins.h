// The outside addresses the program and its interface talk to, fixed when
// the program is built (CMake cache variables VARNEL_ORIGIN_*; the test-only
// VARNEL_TEST_ORIGINS_PORT maps every one to 127.0.0.1 on consecutive
// ports). The content security policy, the HTTP allow list, the update
// endpoint and the interface's constants are all made from this one table.
// Immutable; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace varnel::app_config {

struct Origins {
  std::string account;                // the account service; its interface is under /api/
  std::string web;                    // its web site: the desktop-login page, the update manifest
  std::string auth_script;            // the exact address of the sign-in script
  std::string auth_script_integrity;  // its subresource-integrity hash ("sha384-…"), empty when unknown
  std::string challenge;              // the bot-challenge provider
  std::string together;               // the Read Together relay (ws: or wss:)
  std::string anilist_api;
  std::string anilist;
  std::string mal_api;
  std::string mal;
  std::string mangabaka_api;
  std::string mangabaka;  // its site: settings and user pages, opened in the browser only
  std::string kitsu;
  std::string mangaupdates_api;
  std::string shikimori;
  std::string update_endpoint;  // the update manifest's address
  std::vector<std::string> stun;
};

// The build's table.
const Origins& origins();

// The origin ("scheme://host[:port]") of an address, or "" when it has none.
std::string origin_of(const std::string& url);

// The table as the interface reads it: every field under its name in
// lowerCamelCase.
nlohmann::ordered_json to_json(const Origins& o);

}  // namespace varnel::app_config
