// Text to the model's phonemes: clauses split at punctuation, one
// espeak-ng child per clause (argv, the clause on standard input), fixed
// rewrite tables into the model's alphabet with a few English rules, the
// clauses' punctuation put back and only vocabulary characters kept.
// Blocking (child processes); any thread, each call with its own children.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace varnel::kokoro {

struct Language {
  std::string espeak;  // "en-us", "fr-fr", …
  bool english = false, british = false;
};
// The language of a voice by its first letter, or nothing.
std::optional<Language> language_of(std::string_view voice);

struct Clause {
  std::string text, punctuation;
  bool operator==(const Clause&) const = default;
};
std::vector<Clause> clauses(std::string_view text);

using Table = std::vector<std::pair<std::string, std::string>>;
const Table& english_table();
const Table& other_table();
std::string replace_all(std::string s, const Table& table, bool english);

// espeak-ng's phonemes for one clause rewritten for the model.
std::string rewrite(std::string_view phonemes, const Language& lang);
// Only vocabulary characters, white space runs as single spaces, trimmed.
std::string vocabulary_only(std::string_view s);

Result<std::string> phonemize(std::string_view voice, std::string_view text);

// The vocabulary: each character with its id (id 0, the pad, has none).
const std::vector<std::pair<char32_t, int>>& vocabulary();

}  // namespace varnel::kokoro
