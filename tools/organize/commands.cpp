// The organize commands. Each handler reads its keys in table order; the
// work runs on the blocking worker that the dispatcher gives the call.
//
// An organize run reports "organize:progress" {done, total, label} and, when
// it fails after finishing some volumes, "organize:volumes" {error, volumes}
// just before it fails, so the interface can still undo those volumes.
// `recover_interrupted_runs` cleans up after runs that were killed (the run
// journal) and lists the volumes they finished, for the history.
#include "tools/organize/commands.h"

#include "library/archive/run_journal.h"
#include "library/model/output_format.h"
#include "shell/dispatcher.h"
#include "tools/organize/candidates.h"
#include "tools/organize/flow_files.h"
#include "tools/organize/pack.h"
#include "tools/organize/records.h"
#include "tools/organize/undo.h"

namespace varnel::organize {

namespace {

// Reads the "plan" key and turns it into volumes. The args.fail call must not return, because the
// line after it dereferences the plan.
std::vector<PlanVolume> plan_arg(Call& c) {
  auto plan = plan_from_json(c.args.req<json>("plan"));
  if (!plan) c.args.fail("plan", plan.error());
  return std::move(*plan);
}

// Builds the callback a pack run reports through. It holds the app by reference, so it must not
// outlive it. The volume number arrives as text: "3" is sent with the label "VOL.3".
PackProgress organize_sink(App& app) {
  return [&app](std::uint64_t done, std::uint64_t total, const std::string& number) {
    json payload = json::object();
    payload["done"] = done;
    payload["total"] = total;
    payload["label"] = "VOL." + number;
    app.emit("organize:progress", payload);
  };
}

// Turns a pack result into the command's answer. A failed run that finished no volume sends no
// event, since there is nothing to undo. On failure the error must be set, as it is dereferenced
// without a check.
Result<json> answer_pack(App& app, PackResult r) {
  if (r.ok()) return to_json(r.volumes);
  if (!r.volumes.empty()) {
    json payload = json::object();
    payload["error"] = *r.error;
    payload["volumes"] = to_json(r.volumes);
    app.emit("organize:volumes", payload);
  }
  return fail(*r.error);
}

}  // namespace

// Binds each command name to a handler that reads its arguments, calls one blocking function and
// wraps the result as JSON. Call it before any of these commands is dispatched.
void register_commands() {
  register_command("organize_series", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto per_volume = c.args.req<std::uint64_t>("perVolume");
    auto format_text = c.args.req<std::string>("format");
    auto name_template = c.args.opt<std::string>("nameTemplate");
    // A missing thread count becomes 0.
    auto threads = c.args.opt<unsigned>("threads").value_or(0);
    // Parsed only after every key has been read, so a missing or mistyped argument is reported
    // ahead of an unknown format.
    auto format = library::OutputFormat::parse(format_text);
    if (!format) return fail(format.error());
    return answer_pack(c.app, pack_volumes(path, per_volume, *format, name_template, organize_sink(c.app), threads));
  });
  register_command("organize_by_plan", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    // Read before the format, so a malformed plan is the error reported when both are wrong.
    auto plan = plan_arg(c);
    auto format_text = c.args.req<std::string>("format");
    auto name_template = c.args.opt<std::string>("nameTemplate");
    auto format = library::OutputFormat::parse(format_text);
    if (!format) return fail(format.error());
    return answer_pack(c.app, pack_by_plan(path, plan, *format, name_template, false, false, organize_sink(c.app)));
  });
  register_command("organize_candidates", [](Call& c) -> Result<json> {
    auto root = c.args.req<std::string>("root");
    return answer_list(organize_candidates_for(root));
  });
  // Takes the same plan shape as organize_by_plan, through the same helper, so one plan can be
  // checked first and then run.
  register_command("plan_completeness", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto plan = plan_arg(c);
    return answer_list(plan_completeness_blocking(path, plan));
  });
  register_command("undo_organize", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto files = c.args.req<std::vector<std::string>>("files");
    return answer(undo_organize_blocking(path, files));
  });
  register_command("recover_interrupted_runs", [](Call&) -> Result<json> {
    // Starts as an explicit array: a default json value is null, and with no interrupted runs the
    // caller would get null instead of an empty list.
    json out = json::array();
    for (auto& r : library::archive::recover_interrupted_runs())
      out.push_back({{"tool", r.tool}, {"series", r.series}, {"files", r.files}, {"removedParts", r.removed_parts}});
    return out;
  });
  // The flow handlers pass their text on unchanged; trimming, path checks and error messages
  // belong to the functions in flow_files.cpp. Rename and move answer with the path where the
  // folder now is, which the caller needs for later calls.
  register_command("flow_rename_path", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto new_name = c.args.req<std::string>("newName");
    return answer(flow_rename_path_blocking(path, new_name));
  });
  register_command("flow_move_path", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto dest_dir = c.args.req<std::string>("destDir");
    return answer(flow_move_path_blocking(path, dest_dir));
  });
  register_command("flow_copy_path", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto dest_dir = c.args.req<std::string>("destDir");
    return answer(flow_copy_path_blocking(path, dest_dir));
  });
  // Answers a number of bytes for the file system that holds the path.
  register_command("flow_free_space", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    return answer(flow_free_space_blocking(path));
  });
  // The metadata arrives as ready-made text and is written as it stands, without being parsed
  // here.
  register_command("flow_write_metadata", [](Call& c) -> Result<json> {
    auto series_path = c.args.req<std::string>("seriesPath");
    auto json_text = c.args.req<std::string>("jsonText");
    return answer(flow_write_metadata_blocking(series_path, json_text));
  });
}

}  // namespace varnel::organize
