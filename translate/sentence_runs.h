// Sentence runs of English bubble texts: which neighbouring bubbles carry
// one sentence (at most four per run) and the one text a run is sent as.
// Pure functions of their arguments; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::translate {

// Words that start a text in the middle of a sentence.
extern const std::array<std::string_view, 43> CONTINUATION_STARTS;
// Words that carry on a sentence after an ellipsis.
extern const std::array<std::string_view, 28> ELLIPSIS_CONTINUATIONS;
// Last words that leave a sentence open.
extern const std::array<std::string_view, 56> OPEN_ENDINGS;
// First words of a clause that plainly hangs on an earlier text.
extern const std::array<std::string_view, 6> CLAUSE_STARTS;

// Whether `next` carries on the sentence that `previous` leaves open.
bool continues(std::string_view previous, std::string_view next);

// Whether `text` visibly starts in the middle of a sentence.
bool plainly_continues(std::string_view text);

// Runs of indexes into `texts`, ascending, ordered by first index; every
// index is in exactly one run. A run may skip one bubble that does not lead
// into the next.
std::vector<std::vector<std::size_t>> sentence_runs(const std::vector<std::string>& texts);

// The parts trimmed and joined with single spaces; a continuation word that
// starts a later part is lower-cased, and an ellipsis is not repeated.
std::string join_run(const std::vector<std::string>& parts);

}  // namespace varnel::translate
