/*
 * Prepares bubble texts for a translation engine and fits the answer back onto the bubbles.
 * translate_runs does the work around an engine passed in as a function: it drops letterless
 * texts, joins bubbles into runs, hides glossary terms, makes one engine call for the whole page,
 * then undoes these steps in reverse. translate_with supplies either the installed offline engine
 * or translate_system as that function. The offline engine is a process-wide atomic pointer, and
 * the rest of the state here is local to a call.
 */
#include "translate/machine_text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "translate/glossary_protect.h"
#include "translate/llm/page.h"
#include "translate/names.h"
#include "translate/sentence_runs.h"
#include "translate/system_translation.h"
#include "translate/text_chars.h"

namespace varnel::translate {
namespace {

// Stands in while no engine is installed, so the stored pointer is never null and translate_with
// can call it without a check.
Result<Texts> offline_not_ready(const Texts&, std::string_view, std::string_view) {
  return fail("The built-in translator isn't ready.");
}

std::atomic<OfflineTranslate> offline_engine{&offline_not_ready};

// The marks are strings because the ellipsis and the dash take several bytes in UTF-8. Only the
// very end of the word counts, so a mark followed by a closing quote does not match.
bool cut_mark(std::string_view word) {
  for (std::string_view mark : {".", ",", ":", ";", "!", "?", "\u2026", "\u2014"})
    if (word.ends_with(mark)) return true;
  return false;
}

// Takes the words in [from, to); an empty range gives an empty string.
std::string joined(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (auto k = from; k < to; ++k) {
    if (k > from) out.push_back(' ');
    out.append(words[k]);
  }
  return out;
}

}  // namespace

void set_offline_engine(OfflineTranslate engine) { offline_engine.store(engine ? engine : &offline_not_ready); }

Result<Texts> translate_with(const Texts& texts, std::string_view source, std::string_view target,
                             const std::vector<GlossaryTerm>& glossary, bool offline) {
  return translate_runs(texts, source, glossary, [&](const Texts& requests) -> Result<Texts> {
    if (offline) return offline_engine.load()(requests, source, target);
    return translate_system(requests, source, target);
  });
}

// Works with two levels of index: runs hold positions in lettered, and kept maps those to
// positions in texts. For "HI", "...", "YOU", kept is {0, 2}, so a run {0, 1} writes its pieces to
// results 0 and 2 and leaves the dots alone.
Result<Texts> translate_runs(const Texts& texts, std::string_view source, const std::vector<GlossaryTerm>& glossary,
                             const std::function<Result<Texts>(const Texts&)>& engine) {
  if (texts.empty()) return Texts{};
  std::vector<std::size_t> kept;
  Texts lettered;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (llm::has_letter(texts[i])) {
      kept.push_back(i);
      lettered.push_back(texts[i]);
    }
  if (kept.empty()) return texts;

  bool english = source == "en";
  std::vector<std::vector<std::size_t>> runs;
  if (english) {
    runs = sentence_runs(lettered);
  } else {
    for (std::size_t p = 0; p < kept.size(); ++p) runs.push_back({p});
  }

  std::vector<Texts> run_parts;
  Texts requests;
  std::vector<std::vector<ProtectPair>> pairs;
  for (const auto& run : runs) {
    Texts parts;
    for (auto p : run) parts.push_back(lettered[p]);
    auto text = join_run(parts);
    // Done before protect, so it works on the bubble's own words and not on placeholders, and the
    // engine sees known names with their capitals.
    if (english) text = capitalize_names(text);
    auto safe = protect(text, glossary);
    requests.push_back(std::move(safe.text));
    pairs.push_back(std::move(safe.pairs));
    run_parts.push_back(std::move(parts));
  }

  auto translations = engine(requests);
  if (!translations) return fail(translations.error());
  // The loop below indexes the replies by run, so a short reply would be read out of bounds and a
  // long one would not line up.
  if (translations->size() != runs.size()) return fail("translation count mismatch");
  // Runs on the raw replies, before restore, and skips placeholders itself. Learning ahead of the
  // loop lets names first seen in this reply be capitalized in this same page.
  if (english) learn_names(requests, *translations);

  Texts result = texts;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    auto text = restore((*translations)[r], pairs[r]);
    if (english) text = capitalize_names(text);
    auto pieces = split_translation(text, run_parts[r]);
    for (std::size_t j = 0; j < runs[r].size(); ++j) result[kept[runs[r][j]]] = std::move(pieces[j]);
  }
  return result;
}

Result<Texts> translate_system(const Texts& requests, std::string_view source, std::string_view target) {
  for (auto code : {source, target})
    if (auto ok = check_code(code); !ok) return fail(ok.error());
  // With the replace handler, invalid UTF-8 in a bubble becomes U+FFFD, where the default handler
  // would throw outside the try block below.
  auto reply = ffi::translate(source, target,
                              nlohmann::json(requests).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!reply.empty() && reply.front() == '!') return fail(reply.substr(1));
  try {
    return nlohmann::json::parse(reply).get<Texts>();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

// Picks each cut by comparing the share of the translation used so far with the share of the
// source. If the parts count 11 and 9 characters, the first should end at 0.55. For "Oui, mon ami"
// the cuts lie at 5/13 and 9/13; the second is nearer, but the comma takes 0.12 off the first
// one's score, so the pieces are "Oui," and "mon ami".
Texts split_translation(std::string_view translation, const Texts& parts) {
  auto m = parts.size();
  if (m < 2) return {std::string(translation)};
  auto words = chars::words(translation);
  auto n = words.size();

  double source_size = 0;
  for (const auto& p : parts) source_size += static_cast<double>(chars::count(p));
  if (source_size == 0) source_size = 1;
  std::vector<double> offset(n + 1, 0);
  // offset[k] is the size of the first k words, with one space counted after each.
  for (std::size_t k = 0; k < n; ++k) offset[k + 1] = offset[k] + static_cast<double>(chars::count(words[k]) + 1);
  double target_size = n == 0 || offset[n] <= 1 ? 1 : offset[n];

  Texts pieces;
  std::size_t start = 0;
  double c = 0;
  for (std::size_t i = 0; i + 1 < m; ++i) {
    c += static_cast<double>(chars::count(parts[i]));
    double fraction = c / source_size;
    auto later = m - 1 - i;
    // Holds back one word for each later part, but lets this part have one even when words run
    // short. Two words over three parts give one, one and an empty piece.
    std::size_t highest = std::min(std::max(start + 1, later > n ? 0 : n - later), n);
    std::size_t cut = start + 1;
    if (start + 1 <= n) {
      double best = std::numeric_limits<double>::infinity();
      for (auto k = start + 1; k <= highest; ++k) {
        double score = std::abs(offset[k] / target_size - fraction) - (cut_mark(words[k - 1]) ? 0.12 : 0.0);
        // Strictly less, so the earliest of equally good cuts wins.
        if (score < best) {
          best = score;
          cut = k;
        }
      }
    }
    // Once the words have run out, start and cut go past n; the clamps turn that into an empty
    // piece.
    pieces.push_back(joined(words, std::min(start, n), std::min(cut, n)));
    start = cut;
  }
  pieces.push_back(joined(words, std::min(start, n), n));
  return pieces;
}

}  // namespace varnel::translate
