// The saved-translation commands. Each handler reads its keys in table
// order; the edit and the deletions drop the page cache first, whatever
// their outcome.
#include "translate/history/commands.h"

#include "shell/dispatcher.h"
#include "translate/history/corrections.h"
#include "translate/history/overview.h"
#include "translate/page_cache.h"

namespace varnel::translate::history {

void register_commands() {
  register_command("edit_saved_translation", [](Call& c) -> Result<json> {
    // Each key is read in a statement of its own because C++ leaves the evaluation order of call
    // arguments open; reading them inside the call to edit() would lose the table order.
    auto series = c.args.req<std::string>("series");
    auto chapter = c.args.req<std::string>("chapter");
    auto page = c.args.req<std::uint64_t>("page");
    auto source = c.args.opt<std::string>("source").value_or(english());
    auto target = c.args.req<std::string>("target");
    auto engine = c.args.req<std::string>("engine");
    auto index = c.args.req<std::uint64_t>("index");
    // An absent text reaches edit() as nullopt, which puts the machine's text back, just as a
    // blank one does.
    auto text = c.args.opt<std::string>("text");
    // The cache is told only the series, so the drop isn't limited to the edited page.
    translate::forget(series);
    return answer(edit(series, chapter, page, source, target, engine, index, text));
  });
  // The list, statistics, total and detail commands leave the page cache alone.
  register_command("translation_history_list", [](Call&) -> Result<json> { return json(list()); });
  register_command("translation_history_stats",
                   [](Call& c) -> Result<json> { return json(stats(c.args.req<std::string>("series"))); });
  register_command("translation_history_total", [](Call&) -> Result<json> { return json(total()); });
  register_command("translation_history_detail",
                   [](Call& c) -> Result<json> { return json(detail(c.args.req<std::string>("series"))); });
  register_command("clear_translation_history", [](Call& c) -> Result<json> {
    auto series = c.args.req<std::string>("series");
    translate::forget(series);
    return answer(clear(series));
  });
  register_command("clear_all_translation_history", [](Call&) -> Result<json> {
    // No series is named here, so the whole cache goes.
    translate::forget_all();
    return answer(clear_all());
  });
}

}  // namespace varnel::translate::history
