// Finds and loads the desktop module (the window, its tray and run events)
// beside the program, or in ../lib/varnel for an installed program.
#pragma once

#include <string>

namespace varnel::desktop {

// Runs the desktop module's entry and returns its exit status, or -1 with
// `error` set when the module cannot be found or loaded.
int run_module(int argc, char** argv, std::string& error);

}  // namespace varnel::desktop
