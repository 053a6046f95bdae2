// Start-up shared by every host: managed state in its fixed order, every
// feature's commands, the configuration thread, then the setup hook's
// directory steps. Hosts call prepare() once on the main thread.
#pragma once

#include "shell/app.h"
#include "shell/config.h"

namespace varnel::startup {

// Registers the six managed states in order, attaches every feature's
// commands and creates the configuration (exits 101 on failure).
void prepare();

// The setup hook's feature steps: directories in order, then the managed
// server autostart. A host with a tray builds it between the two (the
// autostart starts once the tray exists); run_setup_hook runs both for
// hosts without one.
void setup_directories();
void start_autostart(App& app);
void run_setup_hook(App& app);

// Shutdown work of the Exit run event.
void on_exit();

}  // namespace varnel::startup
