// The desktop host: a GTK application (one instance per session over
// D-Bus) with the undecorated window "main" holding a WebKit view of the
// embedded interface, the tray, and the run events.
//
// The page is served from varnel-app://localhost. Commands arrive through
// the script message handler "varnel" ({cmd, args} or {plugin, cmd, args},
// answered {ok} or {err}); only the program's own top-level page carries the
// per-run bridge mark that the host accepts. Events reach the page through
// window.__varnelEmit(name, payload). The `reader` and `music` schemes are
// answered on the blocking pool and finished on the main thread.
//
// Everything here runs on the main thread unless said otherwise.
#pragma once

#include <functional>
#include <string>

namespace varnel::desktop {

inline constexpr const char* kPageScheme = "varnel-app";
inline constexpr const char* kPageOrigin = "varnel-app://localhost";

struct HostHooks {
  std::function<void()> setup;       // the setup hook's feature steps, once, window existing
  std::function<void()> after_tray;  // the setup hook's steps that need the tray built first
  std::function<void()> on_exit;     // the Exit steps, before the host tears down
  std::string extra_script;          // run in the top page after the bridge (tools, tests)
};

// The program's entry into the desktop: start-up, then run_host.
int run(int argc, char** argv);

// Runs the host with `hooks` until the application ends; returns the exit
// status (the tray's quit gives 0). A second launch hands its files and
// URLs to the running instance and returns at once.
int run_host(int argc, char** argv, HostHooks hooks);

}  // namespace varnel::desktop
