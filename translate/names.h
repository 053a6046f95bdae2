// Names learned from machine replies to English texts, and their capitals
// put back. The store is process-wide, in memory only, shared by every
// series and target language, and holds at most 2000 names; one mutex
// guards it, held for one call of learn_names or capitalize_names. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace varnel::translate {

inline constexpr std::size_t kMaxNames = 2000;

// Lower-case names; absent until the first learning.
using NameSet = std::set<std::string, std::less<>>;
extern base::Guarded<std::optional<NameSet>> NAMES;

// Each token's letters, flagged when the token starts a sentence.
std::vector<std::pair<std::string, bool>> words_with_starts(std::string_view text);

// Learns the reply words written Capitalized in mid-sentence whose
// lower-case form occurs among the sent texts' words.
void learn_names(const std::vector<std::string>& sent, const std::vector<std::string>& replies);

// Every all-lower-case run of letters that is a known name, capitalized.
std::string capitalize_names(std::string_view text);

// Empties the store (absent again), so tests start alike.
void reset_names_ForTesting();

}  // namespace varnel::translate
