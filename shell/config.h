// The application configuration: identity, the window "main", the content
// security policy and the plug-in settings. Built once at start on its own
// thread with an 8 MiB stack; a failure there ends the process with 101.
// The program's tables (origins, policy, grants) are installed by a builder
// that the program sets before start; the hosts only read config().
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

struct WindowConfig {
  std::string label = "main";
  std::string title = "varnel desktop (beta)";
  int width = 1340;
  int height = 880;
  int min_width = 900;
  int min_height = 600;
  bool centered = true;
  bool decorations = false;
};

struct AppConfig {
  std::string product_name = "Varnel";
  std::string version;
  std::string identifier = "com.varnel.desktop";
  WindowConfig window;
  // The content security policy: directive name and its sources, in order.
  std::vector<std::pair<std::string, std::string>> csp;
  std::string deep_link_scheme = "varnel";
  std::string updater_endpoint;
  std::string updater_pubkey;
  // The interface's outside addresses, as the origins command answers them.
  nlohmann::ordered_json origins = nlohmann::ordered_json::object();
  // The host operations ("plugin.cmd") the program's own page in window
  // "main" may call; anything else is refused.
  std::vector<std::string> grants;
  // Address patterns the interface's HTTP client may reach.
  std::vector<std::string> http_allow;
};

// Fills the program's tables into a configuration; set before start.
using ConfigBuilder = std::function<void(AppConfig&)>;
void set_config_builder(ConfigBuilder builder);

// Creates the configuration. Throws on failure.
AppConfig make_config();

// The policy text of a page: the configured directives, with `hashes`
// (CSP hash sources) added to script-src; `extra` directives are appended.
std::string policy_text(const AppConfig& c, const std::vector<std::string>& hashes, std::string_view extra = "");

// Whether the page of window `window` may call host operation
// `plugin`.`cmd`.
bool granted(const AppConfig& c, std::string_view window, std::string_view plugin, std::string_view cmd);

// Runs make_config on a thread with an 8 MiB stack and waits for it.
// Prints one line and exits 101 when creation fails; aborts with "unable to
// create thread with 8MiB stack" when the thread cannot start.
AppConfig create_config_on_thread();

const AppConfig& config();

}  // namespace varnel
