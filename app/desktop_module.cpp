/*
 * Locates the desktop module from the running executable's own path, loads it with dlopen and
 * hands control to its C entry point.
 */
#include "app/desktop_module.h"

#include <dlfcn.h>

#include <filesystem>

namespace varnel::desktop {

int run_module(int argc, char** argv, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // The first place holding the module wins: for /usr/bin/varnel that is /usr/bin, then
  // /usr/lib/varnel. A module that exists but fails to load ends the search.
  for (const fs::path& place : {dir, dir.parent_path() / "lib" / "varnel"}) {
    fs::path module = place / VARNEL_DESKTOP_MODULE;
    if (!fs::exists(module, ec)) continue;
    // Never unloaded: GTK cannot be.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      error = dlerror();
      return -1;
    }
    auto entry = reinterpret_cast<int (*)(int, char**)>(dlsym(handle, "varnel_desktop_main"));
    if (!entry) {
      error = module.string() + " has no desktop entry";
      return -1;
    }
    return entry(argc, argv);
  }
  error = std::string("no ") + VARNEL_DESKTOP_MODULE + " beside " + dir.string();
  return -1;
}

}  // namespace varnel::desktop
