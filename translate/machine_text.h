// Machine translation of one page's bubble texts through the system
// translation service or the built-in offline engine. Around the single
// engine call: texts without letters stay as they are; English bubbles that
// carry one sentence go as one text; glossary terms are hidden behind
// placeholders and put back; names are learned and capitalized; each run's
// translation is split back over its bubbles. Runs on the caller's thread and
// blocks for the engine; no lock is held during the call. Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "translate/glossary.h"

namespace varnel::translate {

using Texts = std::vector<std::string>;

// The offline engine: one translation per text, or a message.
using OfflineTranslate = Result<Texts> (*)(const Texts& texts, std::string_view source, std::string_view target);

// Installs the offline engine (null: none yet, whose calls answer that the
// built-in translator isn't ready). Set at start-up or by tests; reads are
// atomic. The system service is reached through its bridge (system_translation.h).
void set_offline_engine(OfflineTranslate engine);

// One translation per bubble text, in order (unlettered texts unchanged),
// or the back end's message; `offline` selects the offline engine.
Result<Texts> translate_with(const Texts& texts, std::string_view source, std::string_view target,
                             const std::vector<GlossaryTerm>& glossary, bool offline);

// translate_with around any engine call.
Result<Texts> translate_runs(const Texts& texts, std::string_view source, const std::vector<GlossaryTerm>& glossary,
                             const std::function<Result<Texts>(const Texts&)>& engine);

// The system-service path: requests as a compact JSON array, the reply read
// back ("!" replies are failures with the rest as message).
Result<Texts> translate_system(const Texts& requests, std::string_view source, std::string_view target);

// `translation` cut into one piece per part, by each part's share of the
// source characters, preferring cuts after punctuation and leaving a word for
// every later part while words last.
Texts split_translation(std::string_view translation, const Texts& parts);

}  // namespace varnel::translate
