// resolve_volume_covers answers [[volume, url], …] for the wanted volumes
// MangaDex has a cover for; an empty `vols` answers [] without a request.
// It fails only when MangaDex could not be reached at all.
#include "sources/commands.h"

#include "shell/dispatcher.h"
#include "sources/covers/bake.h"
#include "sources/managed/commands.h"
#include "sources/mangadex.h"
#include "sources/suwayomi/commands.h"

namespace varnel::sources {

void register_commands() {
  register_command("resolve_volume_covers", [](Call& c) -> Result<json> {
    auto name = c.args.req<std::string>("seriesName");
    auto count = c.args.req<std::int64_t>("volCount");
    auto vols = c.args.req<std::vector<std::int64_t>>("vols");
    json out = json::array();
    const std::set<std::int64_t> wanted(vols.begin(), vols.end());
    if (wanted.empty()) return out;
    auto covers = mangadex::resolve_covers({name}, wanted, count);
    if (!covers) return fail(covers.error());
    for (const auto& [volume, url] : mangadex::cover_urls(*covers)) out.push_back(json::array({volume, url}));
    return out;
  });
  register_cover_commands();
  suwayomi::register_commands();
  suwayomi_manage::register_commands();
}

}  // namespace varnel::sources
