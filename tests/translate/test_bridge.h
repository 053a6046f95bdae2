// A scripted system-translation bridge for tests, with the five C entry
// points of the real one. Statuses by target: "de" 0, "fr" 1, "es" 2,
// "ja" -1, anything else 7. Languages by source: "en" a good list (one id
// with invalid UTF-8), "bad" an object, "nostatus" an element without
// status. Translations: "!notInstalled" for the target "missing";
// otherwise "[\"x\",…]" answered "target:x" each, or the reply the first
// text names: "!notInstalled", "[]" ("short"), "nope" ("garbled"), "[1]" ("numbers"), "" ("empty").
// Counts the texts it handed out and not yet got back.
#pragma once

#include <string>

#include "translate/system_translation.h"

namespace varnel::testing {

const translate::ffi::Bridge* test_bridge();
int test_bridge_texts_out();
// The last JSON request the bridge received.
std::string test_bridge_last_request();

}  // namespace varnel::testing
