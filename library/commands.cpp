// The library core's commands. Each handler reads its keys in table order.
#include "library/commands.h"

#include <cmath>

#include "library/model/volumes.h"
#include "library/reader/reader_commands.h"
#include "library/scan/queries.h"
#include "library/scan/scan_commands.h"
#include "library/watch/watcher.h"
#include "shell/dispatcher.h"

namespace varnel::library {

// Fills the command table: four other groups register their own handlers first, then three chapter
// and volume queries are added as lambdas that take a path and turn the query's result into JSON.
void register_commands() {
  register_reader_commands();
  register_watch_commands();
  register_scan_commands();
  register_thumb_commands();
  register_command("chapter_count", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    return answer(chapter_count(path));
  });
  register_command("chapter_numbers", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto numbers = chapter_numbers(path);
    if (!numbers) return fail(numbers.error());
    json out = json::array();
    // JSON has no NaN or infinity, so a missing or non-finite number becomes null. The entry is
    // kept, so positions still match the query's list.
    for (const auto& n : *numbers) out.push_back(n && std::isfinite(*n) ? json(*n) : json(nullptr));
    return out;
  });
  register_command("series_volumes", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto volumes = series_volumes_impl(path);
    // Having no volumes is a successful null answer, not a failure.
    return volumes ? json(*volumes) : json(nullptr);
  });
}

}  // namespace varnel::library
