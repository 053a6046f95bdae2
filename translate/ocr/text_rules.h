// Rules that repair or filter recognized text. Each is a function of its
// arguments and, where said, of the calling thread's LANG (lang.h). None
// fails. The two word sets (the system word list and proper names) are
// loaded once per process on first use, the first caller loading while
// concurrent callers wait; a missing file leaves its set empty for good.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "translate/ocr/text_line.h"

namespace varnel::ocr {

// Greek and Cyrillic letters that look Latin become the Latin letter.
std::string latin_lookalikes(std::string_view text);
// Words of 5+ ASCII letters not in the word list with a "li" or "il" that,
// read as "u", makes a listed word ("WOLILD" → "WOULD"). Unchanged when the
// system has no word list.
std::string repair_english(std::string_view text);

// Drops large low-confidence lines: confidence below 0.75 and taller than
// 1.6 × the median height of the confident lettered lines. Order kept.
std::vector<TextLine> drop_drawn_sfx(std::vector<TextLine> lines);
// At least 70 % of the lines with more than two letters are not mostly lower case.
bool lettered_in_caps(const std::vector<TextLine>& lines);

bool mostly_lowercase(std::string_view text);  // 2 × lower > letters
bool looks_like_sfx(std::string_view text);
// Whether a "-" ending `before` is a dash rather than a word split; `next`
// is the following line's trimmed, non-empty text.
bool dash_not_hyphen(std::string_view before, std::string_view next);
bool garbled(std::string_view text);  // a word mixing digits and letters (ordinals aside)
// A bubble's text normalized for reading: stray symbols dropped, spaces
// normalized, shouting sentence-cased, English "?" and "I" restored; empty
// with fewer than two letters.
std::string speakable(std::string_view text);

namespace text_rules_testing {
// Whether the system word list loaded (some cases need "would", "couple" …).
bool have_word_list();
}  // namespace text_rules_testing

}  // namespace varnel::ocr
