// Whether a MangaDex series is the series the library holds under a name:
// text normalization, the titles a series record offers, a similarity
// measure and a sequel test. Their exact results feed fixed score
// thresholds (mangadex.h), so they follow one definition to the letter.
// Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::mangadex {

// NFKD without combining marks, full lower-casing, "+" as " plus ", every
// character outside a-z, 0-9, U+3040-U+30FF and U+3400-U+9FFF as a space,
// then single spaces between words.
std::string normalize_text(std::string_view text);

// The text values of the record's "title" object and of each object in
// its "altTitles" array, empty ones dropped; anything else is ignored.
std::vector<std::string> candidate_titles(const nlohmann::json& attributes);

// Ratcliff–Obershelp similarity over code points, 2·M / (la + lb); 1.0 for
// two empty texts. Not symmetric: the block search scans `a`.
double ratio_str(std::string_view a, std::string_view b);

// `candidate` contains `name` and what is left holds a sequel word
// ("ii", "gaiden", "zoku" …) or a digit.
bool looks_like_sequel(std::string_view name, std::string_view candidate);

}  // namespace varnel::mangadex
