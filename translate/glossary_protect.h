// Glossary protection: before a text goes to a machine engine its glossary
// terms become invented placeholder words, and afterwards the placeholders
// become the terms' fixed translations. Matching is whole-word and
// case-insensitive on the full Unicode lower-case mapping; a text whose
// lower-cased copy has another byte length is left alone. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "translate/glossary.h"

namespace varnel::translate {

// The invented words, in the order they are handed out.
extern const std::array<std::string_view, 24> PLACEHOLDERS;

// (placeholder word, replacement text), in the order the terms were protected.
using ProtectPair = std::pair<std::string, std::string>;

struct Protected {
  std::string text;
  std::vector<ProtectPair> pairs;
};

// The length of `needle` when it matches `lowered` at byte `i` and the
// characters of `text` on either side are not alphanumeric. `lowered` is
// `text` lower-cased, of the same byte length; `needle` is lower-cased.
std::optional<std::size_t> word_match_at(std::string_view text, std::string_view lowered, std::size_t i,
                                         std::string_view needle);

// Longest terms first; each occurring term takes the next placeholder that
// does not occur in `text`. Terms beyond the 24 placeholders stay as written.
Protected protect(std::string_view text, const std::vector<GlossaryTerm>& glossary);

// Every whole-word placeholder of each pair, in any case, becomes its replacement.
std::string restore(std::string_view text, const std::vector<ProtectPair>& pairs);

}  // namespace varnel::translate
