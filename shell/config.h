// The application configuration: identity, the window "main", the content
// security policy and the plug-in settings. Built once at start on its own
// thread with an 8 MiB stack; a failure there ends the process with 101.
#pragma once

#include <string>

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
  std::string csp;
  std::string deep_link_scheme = "varnel";
  std::string updater_endpoint;
  std::string updater_pubkey;
};

// Creates the configuration. Throws on failure.
AppConfig make_config();

// Runs make_config on a thread with an 8 MiB stack and waits for it.
// Prints one line and exits 101 when creation fails; aborts with "unable to
// create thread with 8MiB stack" when the thread cannot start.
AppConfig create_config_on_thread();

const AppConfig& config();

}  // namespace varnel
