/*
 * Ties command names to the scan, query and thumbnail functions. Handlers read their arguments,
 * call into the library and turn the outcome into JSON, with null where there is nothing to tell.
 * They share one piece of state, the SCAN_STOP flag: the begin and stop commands set it, and the
 * scans do not reset it themselves.
 */
#include "library/scan/scan_commands.h"

#include "library/reader/covers.h"
#include "library/scan/insights.h"
#include "library/scan/open_file_target.h"
#include "library/scan/root_queries.h"
#include "library/scan/scan.h"
#include "library/scan/stat_scan.h"
#include "library/thumbs/thumbs.h"
#include "shell/dispatcher.h"

namespace varnel::library {

void register_scan_commands() {
  register_command("library_scan_begin", [](Call&) -> Result<json> {
    // A raised flag stays raised, so this has to run before the next scan_series_paths or
    // scan_library_stat; without it they would return no records.
    SCAN_STOP.store(false);
    return json(nullptr);
  });
  register_command("library_scan_stop", [](Call&) -> Result<json> {
    // Only raises the flag and answers at once. Workers look at it between folders, so a folder
    // already being read is finished first.
    SCAN_STOP.store(true);
    return json(nullptr);
  });
  register_command("scan_library", [](Call& c) -> Result<json> {
    auto root = c.args.req<std::string>("root");
    // The callback runs on pool threads, but only until scan_library_impl returns, so capturing
    // root and c by reference is enough.
    return answer(scan_library_impl(root, [&](std::uint64_t done, std::uint64_t total, const std::string& label) {
      c.app.emit("scan:progress", ScanProgress{root, done, total, label});
    }));
  });
  register_command("scan_series", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto s = scan_series_impl(path);
    if (!s) return fail(s.error());
    // Null tells a folder that is no series from a failure, which returned above.
    return *s ? json(**s) : json(nullptr);
  });
  for (bool shallow : {false, true}) {
    // shallow is captured by value, as the handler outlives this loop.
    register_command(shallow ? "scan_series_paths_shallow" : "scan_series_paths", [shallow](Call& c) -> Result<json> {
      auto root = c.args.req<std::string>("root");
      auto paths = c.args.req<std::vector<std::string>>("paths");
      return answer(scan_paths_blocking(root, paths, shallow));
    });
  }
  register_command("scan_library_stat", [](Call& c) -> Result<json> {
    auto root = c.args.req<std::string>("root");
    // Absent means the whole root; an empty list is still a list and gives no records.
    auto only = c.args.opt<std::vector<std::string>>("only");
    return answer(scan_library_stat_blocking(root, only));
  });
  register_command("list_subfolders", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    return answer(list_subfolders(path));
  });
  register_command("loose_chapter_series", [](Call& c) -> Result<json> {
    auto roots = c.args.req<std::vector<std::string>>("roots");
    return json(loose_chapter_series(roots));
  });
  register_command("library_bytes", [](Call& c) -> Result<json> {
    auto root = c.args.req<std::string>("root");
    return answer(library_bytes(root));
  });
  register_command("library_insights", [](Call& c) -> Result<json> {
    auto root = c.args.req<std::string>("root");
    return answer(library_insights_impl(root));
  });
  register_command("open_file_target", [](Call& c) -> Result<json> {
    auto file = c.args.req<std::string>("file");
    auto series = c.args.opt<std::string>("seriesPath");
    return answer(open_file_target(file, series));
  });
}

void register_thumb_commands() {
  register_command("set_thumb_cache_limit", [](Call& c) -> Result<json> {
    thumbs::set_limit_bytes(thumbs::mb_to_bytes(c.args.req<std::uint64_t>("mb")));
    return json(nullptr);
  });
  register_command("thumb_cache_stats", [](Call&) -> Result<json> { return json(thumbs::cache_stats()); });
  register_command("series_thumb_urls", [](Call& c) -> Result<json> {
    return json(series_thumb_urls(c.args.req<std::vector<std::string>>("paths")));
  });
  register_command("chapter_thumb_urls", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto indices = c.args.req<std::vector<std::uint64_t>>("indices");
    return json(chapter_thumb_urls(path, indices));
  });
  register_command("prime_series_covers", [](Call& c) -> Result<json> {
    // The call's outcome is not passed on; null only says that it returned.
    prime_series_covers(c.args.req<std::vector<std::string>>("paths"));
    return json(nullptr);
  });
}

}  // namespace varnel::library
