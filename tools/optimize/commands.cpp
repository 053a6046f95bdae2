// The optimizer's commands. The dispatcher runs the blocking ones on a
// worker of its pool; cancel_optimize runs on the main thread and only
// raises the flag that the run's workers poll.
#include "tools/optimize/commands.h"

#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/log.h"
#include "tools/optimize/queries.h"
#include "tools/optimize/run.h"

namespace varnel::optimize {
namespace {

// The arguments a run and its preview share.
template <typename Request>
void read_image_settings(Call& c, Request& r) {
  r.path = c.args.req<std::string>("path");
  r.format = c.args.req<std::string>("format");
  r.max_width = c.args.req<std::uint32_t>("maxWidth");
  r.max_height = c.args.req<std::uint32_t>("maxHeight");
  r.quality = c.args.req<std::uint8_t>("quality");
  // An absent grayscale argument means colour.
  r.grayscale = c.args.opt<bool>("grayscale").value_or(false);
}

}  // namespace

void register_commands() {
  register_command("optimize_images", [](Call& c) -> Result<json> {
    OptimizeRequest r;
    read_image_settings(c, r);
    r.threads = c.args.req<unsigned>("threads");
    // Stays an optional, so that a request without a selection differs from one with an empty
    // list.
    r.only = c.args.opt<std::vector<std::string>>("only");
    // Lowered before the run starts, since cancel_optimize only raises the flag and a cancel left
    // from an earlier run would stop this one. No later step may clear it, or a cancel sent during
    // the run would be lost.
    OPTIMIZE_CANCEL.store(false, std::memory_order_relaxed);
    App& app = c.app;
    // The callback holds app by reference, which works as the run is called from this handler and
    // finishes before it returns.
    ProgressFn progress = [&app](std::uint64_t done, std::uint64_t total, const std::string& label) {
      app.emit("optimize:progress", events::progress_payload(done, total, label));
    };
    auto result = optimize_images_impl(r, progress);
    if (!result) return fail(result.error());
    // A cancelled run still comes back as a result, not as a failure, so it is logged and answered
    // like a finished one.
    log_line("Optimize", "wrote " + std::to_string(result->files) + " files with " + std::to_string(result->workers) +
                             " workers" + (result->cancelled ? " (cancelled)" : ""));
    return to_json(*result);
  });
  register_command("cancel_optimize", [](Call&) -> Result<json> {
    // Relaxed order is enough because the flag guards no other data; the command returns without
    // waiting for the run to stop.
    OPTIMIZE_CANCEL.store(true, std::memory_order_relaxed);
    return json(nullptr);
  });
  register_command("optimize_units", [](Call& c) -> Result<json> {
    return answer_list(optimize_units(c.args.req<std::string>("path")));
  });
  register_command("undo_optimize", [](Call& c) -> Result<json> {
    return answer(undo_optimize_blocking(c.args.req<std::string>("outputDir")));
  });
  register_command("analyze_images", [](Call& c) -> Result<json> {
    auto a = analyze_images_impl(c.args.req<std::string>("path"));
    if (!a) return fail(a.error());
    return to_json(*a);
  });
  register_command("optimize_target", [](Call& c) -> Result<json> {
    return to_json(optimize_target_blocking(c.args.req<std::string>("path")));
  });
  register_command("preview_optimization", [](Call& c) -> Result<json> {
    // threads and only are not read here: the preview picks its own pages and worker count.
    PreviewRequest r;
    read_image_settings(c, r);
    auto p = preview_optimization_impl(r);
    if (!p) return fail(p.error());
    return to_json(*p);
  });
}

}  // namespace varnel::optimize
