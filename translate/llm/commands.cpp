// The language-model and series-notes commands. Each handler reads its keys
// in table order; clearing the notes drops the page cache first.
#include "translate/llm/commands.h"

#include "shell/dispatcher.h"
#include "translate/command_args.h"
#include "translate/llm/keeper.h"
#include "translate/page_cache.h"

namespace varnel::translate::llm {
using translate::decode_arg;
using translate::glossary_arg;
using translate::required_arg;

void register_commands() {
  register_command("llm_models",
                   [](Call& c) -> Result<json> { return answer(models(c.args.req<std::string>("url"))); });
  // A series without notes still gets an answer: load gives empty notes, written out with the same
  // seven keys as a filled record.
  register_command("translation_context",
                   [](Call& c) -> Result<json> { return json(load(c.args.req<std::string>("series"))); });
  register_command("save_translation_context", [](Call& c) -> Result<json> {
    auto series = c.args.req<std::string>("series");
    auto summary = c.args.req<std::string>("summary");
    auto characters =
        decode_arg<std::vector<Character>>(c, "characters", required_arg(c, "characters"), [](const json& v) {
          // A list that is not an array is refused here. An entry that is not an object makes
          // Character's from_json throw, which fails the whole list, while an entry with a blank
          // name passes and is dropped later by save_notes.
          if (!v.is_array()) throw std::invalid_argument("invalid type: expected a sequence");
          return v.get<std::vector<Character>>();
        });
    auto notes = c.args.req<std::string>("notes");
    return answer(save_notes(series, std::move(summary), std::move(characters), std::move(notes)));
  });
  register_command("clear_translation_context", [](Call& c) -> Result<json> {
    auto series = c.args.req<std::string>("series");
    // If clear then fails, the notes file may remain although the cached pages are already gone.
    translate::forget(series);
    return answer(clear(series));
  });
  register_command("learn_translation_context", [](Call& c) -> Result<json> {
    auto series = c.args.req<std::string>("series");
    auto engine =
        decode_arg<Engine>(c, "llm", required_arg(c, "llm"), [](const json& v) { return engine_from_json(v); });
    auto glossary = glossary_arg(c);
    // Without a bound, learn takes chapters with fewer than kMinLearnPairs pairs as well. The call
    // blocks for one model request per chapter, and chapters merged before a failure stay learned.
    return answer(learn(engine, series, std::nullopt, glossary));
  });
  register_command("resolve_translation_suggestion", [](Call& c) -> Result<json> {
    auto series = c.args.req<std::string>("series");
    auto from = c.args.req<std::string>("from");
    return answer(resolve_suggestion(series, from));
  });
}

}  // namespace varnel::translate::llm
