// Entry point: the developer hosts (--invoke, --fetch, --serve) or the
// desktop window. Without a desktop host or a display, the loopback host
// serves the interface to a browser instead.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "library/thumbs/thumb_helpers.h"
#include "net/http_server.h"
#include "shell/hosts/loopback/hosts.h"
#include "shell/memory.h"
#include "shell/time_zone.h"

#ifdef VARNEL_HAVE_DESKTOP
#include "app/desktop_module.h"
#endif

// libvips loads its optional loader modules (PDF, ImageMagick, HEIF, JPEG XL,
// OpenSlide) from under VIPSHOME when it starts. The program blocks every one
// of those loaders, so it points VIPSHOME at nothing and spares the thirty
// libraries they bring. Before any thread starts: setenv is not thread-safe.
namespace {
void skip_image_modules() { setenv("VIPSHOME", "/nonexistent", 0); }

constexpr const char* kThumbnailHelper = "--thumbnail-helper";

// A long-running host renders thumbnails in helpers (the program itself), so
// it never keeps the image library loaded.
void thumbnails_in_helpers() {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "/proc/self/exe";
  varnel::library::thumbs::render_in_helpers({exe, kThumbnailHelper});
}
}  // namespace

int main(int argc, char** argv) {
  using namespace varnel;
  memory::bound_heap();
  pin_time_zone();
  net::raise_descriptor_limit();
  skip_image_modules();
  std::vector<std::string> rest;
  std::string mode = argc > 1 ? argv[1] : "";
  for (int i = 2; i < argc; ++i) rest.emplace_back(argv[i]);
  if (mode == kThumbnailHelper) return library::thumbs::helper_main(3);

  if (mode == "--invoke" || mode == "--fetch" || mode == "--serve") {
    startup::prepare();
    // A one-shot host ends with _Exit and runs no exit work, so it starts
    // no managed server in the background either.
    if (mode != "--serve") {
      startup::setup_directories();
      if (mode == "--invoke") return hosts::invoke_main(rest);
      return hosts::fetch_main(rest);
    }
    // The loopback host takes SIGINT and SIGTERM on one thread of its own,
    // so they are blocked before the setup hook starts any pool thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    startup::run_setup_hook(app());
    memory::start_heap_trimmer();
    thumbnails_in_helpers();
    return hosts::serve_main(rest, [] { startup::on_exit(); });
  }
#ifdef VARNEL_HAVE_DESKTOP
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display && *display) || (wayland && *wayland)) {
    memory::start_heap_trimmer();
    thumbnails_in_helpers();
    std::string error;
    int status = desktop::run_module(argc, argv, error);
    if (status >= 0) return status;
    std::fprintf(stderr, "varnel: the desktop window cannot start (%s); serving to a browser instead\n", error.c_str());
  }
#endif
  if (!mode.empty() && mode.rfind("--", 0) == 0) {
    std::fputs(
        "usage: varnel [--invoke NAME [JSON] | --fetch URL [-H 'Name: value']... [-o FILE] | --serve [--port N]]\n",
        stderr);
    return 2;
  }
  startup::prepare();
  startup::run_setup_hook(app());
  memory::start_heap_trimmer();
  thumbnails_in_helpers();
  return hosts::serve_main({});
}
