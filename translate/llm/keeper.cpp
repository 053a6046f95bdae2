/*
 * Turns remembered page translations into series notes with the help of the model. learn picks
 * chapters through unlearned and hands them in ascending order to learn_chapter, which builds the
 * prompt, calls chat, reads the reply with parse_learned and folds it in with merge_learned. The
 * notes are loaded once for the prompt and read again under FILES for the merge, because the
 * reader may change them while the model is answering. A chapter is marked learned in the same
 * write that stores its results, so a failure on the way leaves it to be tried again.
 */
#include "translate/llm/keeper.h"

#include <algorithm>

#include "base/utf8.h"
#include "library/model/names.h"
#include "library/util/unicode_lower.h"

namespace varnel::translate::llm {
namespace {

using base::trim_white_space;

// The two ends have their own character sets, and an empty set leaves that end alone:
// strip("Terms:", "", ":") gives "Terms".
std::string_view strip(std::string_view s, std::string_view chars_front, std::string_view chars_back) {
  while (!s.empty() && chars_front.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars_back.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Leading "*", "-" and "•" (U+2022) removed.
std::string_view strip_list_marks(std::string_view s) {
  // Loops because marks can be stacked, as in "--Aki". The bullet takes three bytes in UTF-8,
  // hence the 3, and substr shortens itself on a shorter text.
  for (;;) {
    if (!s.empty() && (s.front() == '*' || s.front() == '-'))
      s.remove_prefix(1);
    else if (s.substr(0, 3) == "\u2022")
      s.remove_prefix(3);
    else
      return s;
  }
}

// The result has at least one field, even for an empty text, so f[0] in parse_learned exists
// without a size check. Empty columns are kept: "Aki||shy" gives "Aki", "" and "shy".
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    auto bar = s.find('|');
    out.emplace_back(trim_white_space(s.substr(0, bar)));
    if (bar == std::string_view::npos) return out;
    s.remove_prefix(bar + 1);
  }
}

// The views point into the text, which must outlive them. A carriage return is removed only in
// front of a newline, and a newline at the very end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// None holds until the first heading, so an introduction the model puts in front of it is ignored.
enum class Section { None, Summary, Characters, Terms };

}  // namespace

// parse_learned depends on these headings, the order of the columns and the bare "none"; change
// the two together.
const std::string& keeper_prompt() {
  static const auto* prompt = new std::string(
      "You keep the translation notes of a manga series: what a translator needs to know to translate the next "
      "chapters consistently. You get the current notes and the lines of the chapter just read (original \u2192 "
      "translation). Answer in exactly this format and nothing else:\n"
      "SUMMARY:\n"
      "<the story so far, updated with this chapter, in at most 120 words, in English>\n"
      "CHARACTERS:\n"
      "- <name> | <female, male or unknown> | <who they are and how they talk, a few words>\n"
      "TERMS:\n"
      "- <original term> | <how it was or should be translated> | <why it matters>\n"
      "List under CHARACTERS every named character so far. Under TERMS only list proper nouns, made-up words, "
      "nicknames, titles or recurring phrases that must always be translated the same way \u2014 not ordinary "
      "words. Write \"none\" under a heading with nothing to list.");
  return *prompt;
}

Learned parse_learned(std::string_view reply) {
  Learned out;
  Section section = Section::None;
  for (auto raw : split_lines(reply)) {
    // Bold headings are reduced to the bare word: "**Summary:**" becomes "Summary:" here, then
    // "summary" once the colon is stripped and the case lowered.
    std::string_view line = trim_white_space(strip(trim_white_space(raw), "*", "*"));
    auto heading = library::ascii_lower(strip(line, "", ":"));
    if (heading == "summary") {
      section = Section::Summary;
      continue;
    }
    if (heading == "characters") {
      section = Section::Characters;
      continue;
    }
    if (heading == "terms") {
      section = Section::Terms;
      continue;
    }
    // Catches a summary that starts on the heading's own line: "SUMMARY: Aki leaves" stores "Aki
    // leaves", and the lines after it are appended.
    if (line.substr(0, 8) == "SUMMARY:") {
      out.summary = std::string(trim_white_space(line.substr(8)));
      section = Section::Summary;
      continue;
    }
    if (line.empty() || library::ascii_lower(line) == "none") continue;
    auto f = fields(strip_list_marks(line));
    if (section == Section::Characters) {
      if (f[0].empty()) continue;
      Character c{f[0], {}, f.size() > 2 ? f[2] : std::string()};
      if (f.size() > 1) {
        auto g = library::unicode_lower(f[1]);
        // Other answers, "unknown" among them, leave the gender empty, so merge_learned can fill
        // it from a later chapter.
        if (g == "female" || g == "male") c.gender = g;
      }
      out.characters.push_back(std::move(c));
    } else if (section == Section::Terms) {
      // A term without a second column has no translation to suggest and is dropped, whereas a
      // character needs no more than a name.
      if (f.size() < 2 || f[0].empty()) continue;
      out.terms.push_back({f[0], f[1], f.size() > 2 ? f[2] : std::string()});
    } else if (section == Section::Summary) {
      if (!out.summary.empty()) out.summary += ' ';
      out.summary.append(line);
    }
  }
  return out;
}

void merge_learned(SeriesContext& notes, const Learned& learned, const std::vector<translate::GlossaryTerm>& glossary) {
  // The new summary replaces the old one outright, since the prompt asks for the whole story so
  // far; a blank one leaves the old text standing.
  if (auto s = trim_white_space(learned.summary); !s.empty()) notes.summary = std::string(s);
  for (const auto& c : learned.characters) {
    auto name = library::unicode_lower(c.name);
    // Names match without regard to case. Characters added earlier in this loop are found too, so
    // a name repeated in one reply fills gaps instead of adding a second entry.
    auto it = std::find_if(notes.characters.begin(), notes.characters.end(),
                           [&](const Character& have) { return library::unicode_lower(have.name) == name; });
    if (it == notes.characters.end()) {
      notes.characters.push_back(c);
      continue;
    }
    if (it->gender.empty()) it->gender = c.gender;
    if (trim_white_space(it->notes).empty()) it->notes = c.notes;
  }
  for (const auto& t : learned.terms) {
    // Tested before each term: with 38 waiting, at most two more are added. A list already over
    // the limit is not shortened.
    if (notes.suggestions.size() >= kMaxSuggestions) break;
    auto key = library::unicode_lower(t.from);
    auto same = [&](std::string_view from) { return library::unicode_lower(from) == key; };
    if (std::any_of(glossary.begin(), glossary.end(), [&](const auto& g) { return same(g.from); })) continue;
    if (std::any_of(notes.suggestions.begin(), notes.suggestions.end(), [&](const auto& s) { return same(s.from); }))
      continue;
    // Compared directly, as resolve_suggestion stores its terms already lower-cased.
    if (std::find(notes.resolved.begin(), notes.resolved.end(), key) != notes.resolved.end()) continue;
    // A character's name that stays the same in translation is no useful suggestion. The
    // characters were merged above, so names first seen in this reply count as well.
    if (library::unicode_lower(t.to) == key &&
        std::any_of(notes.characters.begin(), notes.characters.end(), [&](const auto& c) { return same(c.name); }))
      continue;
    notes.suggestions.push_back(t);
  }
}

std::vector<std::uint64_t> unlearned(const SeriesContext& notes, std::optional<std::uint64_t> bound) {
  std::vector<std::uint64_t> out;
  for (const auto& m : notes.memory) {
    if (bound && m.chapter >= *bound) continue;
    if (std::find(notes.learned.begin(), notes.learned.end(), m.chapter) != notes.learned.end()) continue;
    out.push_back(m.chapter);
  }
  // Memory holds one record per page, so a chapter can turn up several times, and unique removes
  // only neighbours. Chapters 3, 1, 3, 2 with 2 learned and a bound of 4 give 1, 3.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<void> learn_chapter(const Engine& engine, std::string_view series, std::uint64_t chapter,
                           const std::vector<translate::GlossaryTerm>& glossary) {
  auto notes = load(series);
  // These point into notes.memory, so notes must stay unchanged while they are in use.
  std::vector<const PageMemory*> pages;
  for (const auto& m : notes.memory)
    if (m.chapter == chapter) pages.push_back(&m);
  std::stable_sort(pages.begin(), pages.end(),
                   [](const PageMemory* a, const PageMemory* b) { return a->page < b->page; });
  std::string lines;
  for (const auto* p : pages)
    for (const auto& [original, translation] : p->lines) {
      if (!lines.empty()) lines += '\n';
      // one_line keeps a pair on a single line, because the newline is what separates pairs in the
      // prompt.
      lines.append(one_line(original)).append(" \u2192 ").append(one_line(translation));
    }
  // With no page texts context_block adds no glossary lines; the glossary takes effect in
  // merge_learned instead.
  std::string user = context_block(notes, series_title(series), {}, glossary);
  // Chapters are counted from zero here but from one in the prompt: chapter 4 is sent as "Chapter
  // 5".
  user.append("\nChapter ").append(std::to_string(chapter + 1)).append(" (original \u2192 translation):\n");
  user.append(lines).append("\n");

  auto reply = chat(engine, keeper_prompt(), user, kLearnTokens);
  if (!reply) return fail(reply.error());
  // A blank reply is a lost answer, not an empty chapter: keep it a candidate.
  if (trim_white_space(*reply).empty()) return fail("llmBadAnswer");
  auto learned = parse_learned(*reply);

  base::MutexLock lock(FILES);
  // Merging into the copy loaded before the request would undo edits saved since. This is read
  // rather than load because FILES is already held.
  auto fresh = read(series);
  merge_learned(fresh, learned, glossary);
  if (std::find(fresh.learned.begin(), fresh.learned.end(), chapter) == fresh.learned.end())
    fresh.learned.push_back(chapter);
  return write(series, fresh);
}

Result<std::uint64_t> learn(const Engine& engine, std::string_view series, std::optional<std::uint64_t> bound,
                            const std::vector<translate::GlossaryTerm>& glossary) {
  auto notes = load(series);
  auto candidates = unlearned(notes, bound);
  std::vector<std::uint64_t> taken;
  for (auto c : candidates) {
    if (bound) {
      // Pairs are summed over the chapter's pages, so pages of 5 and 3 reach the minimum of 8. A
      // chapter below it is not marked and stays a candidate.
      std::size_t pairs = 0;
      for (const auto& m : notes.memory)
        if (m.chapter == c) pairs += m.lines.size();
      if (pairs < kMinLearnPairs) continue;
    }
    taken.push_back(c);
  }
  std::uint64_t count = 0;
  for (auto c : taken) {
    // learn_chapter loads the notes afresh, so each prompt contains the summary merged from the
    // chapter before. The first failure ends the run and its error replaces the count, but earlier
    // merges are already written.
    auto done = learn_chapter(engine, series, c, glossary);
    if (!done) return fail(done.error());
    ++count;
  }
  return count;
}

}  // namespace varnel::translate::llm
