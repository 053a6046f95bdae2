// Thumbnails rendered in helper processes. The image library brings about
// a hundred shared libraries and per-thread buffers that stay once loaded;
// a long-running host that hands its thumbnails to helpers never loads it,
// and a helper left idle for a few seconds is closed, taking that memory
// with it. A helper gets one image at a time over a socket and answers
// with exactly what render_jpeg() in the host would have made. Any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace varnel::library::thumbs {

// From now on render_jpeg() hands its work to helpers started as `argv`
// (argv[0] is the executable's path). Where no helper can be started the
// host renders the image itself; where a helper dies on an image, that
// image has no thumbnail.
void render_in_helpers(std::vector<std::string> argv);

// The helper's side: answers requests on `fd` until the host closes it,
// rendering each image on one thread. Call before any thread starts.
// Returns the process's exit status.
int helper_main(int fd);

namespace helpers_testing {
// Helpers alive now, idle or busy.
unsigned live();
// How long a helper may stay idle before it is closed (5 s until set).
void set_idle_limit(std::chrono::milliseconds limit);
// Back to rendering in this process; idle helpers are closed.
void render_here();
}  // namespace helpers_testing

}  // namespace varnel::library::thumbs
