// The work around the engine call when a page is machine-translated: a
// 15-bubble English page with a 50-term glossary through translate_runs with
// an engine that answers the requests unchanged, beside ICU lower-casing
// the page text once per term, the least work protection must do.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "library/util/unicode_lower.h"
#include "translate/machine_text.h"
#include "translate/names.h"

namespace {

using namespace varnel;

// The list is built once, on first use, and lives until the program ends, so both benchmarks read
// the same strings and neither pays for making them in each iteration.
const translate::Texts& page() {
  static const translate::Texts bubbles = [] {
    const char* lines[] = {"Hey, Kaelor!",
                           "Did you see the Red Gate",
                           "open last night?",
                           "No... why?",
                           "Because the Iron Warden",
                           "came back from the north,",
                           "and he was not alone.",
                           "WHAT?!",
                           "who came with him",
                           "The Ember Court sent",
                           "three riders and a mage.",
                           "I don't like this.",
                           "Neither do I, Sister.",
                           "We leave at dawn.",
                           "Tell the others."};
    return translate::Texts(std::begin(lines), std::end(lines));
  }();
  return bubbles;
}

// The six written-out terms all occur in the page, in "Red Gate" and "mage" for example, while the
// numbered ones do not, so most of the glossary finds nothing to match.
std::vector<translate::GlossaryTerm> glossary() {
  std::vector<translate::GlossaryTerm> terms = {{"Red Gate", "Puerta Roja"},
                                                {"Iron Warden", "Guardián de Hierro"},
                                                {"Ember Court", "Corte de Ascuas"},
                                                {"Kaelor", ""},
                                                {"Sister", "Hermana"},
                                                {"mage", "mago"}};
  // The count starts at the current size, 6, so it adds 44 pairs, from term6/t6 to term49/t49.
  for (int i = terms.size(); i < 50; ++i) terms.push_back({"term" + std::to_string(i), "t" + std::to_string(i)});
  return terms;
}

void BM_TranslateRunsAroundEngine(benchmark::State& state) {
  auto terms = glossary();
  // Returning the requests copies them, and that copy is part of the measured time.
  auto echo = [](const translate::Texts& requests) -> Result<translate::Texts> { return requests; };
  for (auto _ : state) {
    // The reset runs inside the timed loop, so its cost counts too.
    translate::reset_names_ForTesting();
    auto out = translate::translate_runs(page(), "en", terms, echo);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TranslateRunsAroundEngine);

void BM_LowerPageOncePerTerm(benchmark::State& state) {
  std::string text;
  for (const auto& b : page()) text += b + " ";
  // The 50 repeats the size glossary() fills up to. Change both together, or the two results no
  // longer stand for the same number of terms.
  for (auto _ : state)
    for (int t = 0; t < 50; ++t) benchmark::DoNotOptimize(library::unicode_lower(text));
}
BENCHMARK(BM_LowerPageOncePerTerm);

}  // namespace

BENCHMARK_MAIN();
