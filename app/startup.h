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
// server autostart. Hosts add their own steps (tray, deep links).
void run_setup_hook(App& app);

// Shutdown work of the Exit run event.
void on_exit();

}  // namespace varnel::startup
