/*
 * Translates a page by numbering its lettered bubbles, sending them in one chat request and
 * matching the reply lines back to the bubbles by number. translate_page drives the steps: it
 * filters the texts, builds the prompt from the series notes, parses the reply into slots, then
 * stores the new pairs in the notes for later pages to use as context. The order matters at the
 * end, since the check for unlearned chapters reads the notes after remember has written them.
 * Background keepers share one process-wide set of series names, which limits each series to one
 * keeper at a time.
 */
#include "translate/llm/page.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include "base/mutex.h"
#include "base/utf8.h"
#include "shell/log.h"
#include "translate/history/corrections.h"
#include "translate/llm/keeper.h"

namespace varnel::translate::llm {
namespace {

using base::trim_white_space;

// The series whose background keeper runs. Never destroyed: detached
// keepers still finish after main returns.
struct Keepers {
  // Guards running. It is held only for the set operations and never while learn runs, so a long
  // keeper does not block other series.
  base::Mutex mu;
  // Notified after each erase from running; wait_for_keepers_for_testing sleeps on it.
  base::CondVar idle;
  std::set<std::string, std::less<>> running GUARDED_BY(mu);
};
Keepers& keepers() {
  static auto* k = new Keepers;
  return *k;
}

// Claims the series, then runs learn on a detached thread. The thread outlives this call, so it
// captures its own copies of the engine, the glossary and the series name; a captured string_view
// could dangle.
void start_keeper(const Engine& engine, std::string_view series, std::uint64_t bound,
                  const std::vector<translate::GlossaryTerm>& glossary) {
  auto& k = keepers();
  {
    base::MutexLock lock(k.mu);
    // The insert is both the test and the claim, made under one lock, so two pages of a series
    // finishing together cannot both start a keeper. The second caller returns without queueing
    // anything.
    if (!k.running.insert(std::string(series)).second) return;
  }
  // Releases the claim. It is copied into the thread and holds k by reference, which stays valid
  // because the Keepers object is never destroyed.
  auto done = [&k](const std::string& s) {
    base::MutexLock lock(k.mu);
    k.running.erase(s);
    k.idle.notify_all();
  };
  try {
    std::thread([engine, series = std::string(series), bound, glossary, done] {
      auto r = learn(engine, series, bound, glossary);
      if (!r) log_line("translation notes", r.error());
      done(series);
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws when the system cannot start a thread. The claim is already in the set by
    // then, so it must be given back here, or the series would count as running for good and get
    // no further keeper.
    log_line("translation notes", std::string("the notes keeper could not start: ") + e.what());
    done(std::string(series));
  }
}

}  // namespace

// The answer format demanded here, "<number>. <translation>" on one line per bubble, is what
// parse_reply reads. Change the two together.
std::string page_system_prompt(std::string_view source_name, std::string_view target_name) {
  std::string s(source_name), t(target_name);
  return "You translate manga from " + s + " into " + t +
         ". You get the text of the speech bubbles of one page, numbered in reading order, as read by OCR, plus "
         "notes about the series and the previous pages.\n"
         "Rules:\n"
         "- Answer with one line per bubble, \"<number>. <translation>\", in order, and nothing else.\n"
         "- Write natural spoken " +
         t +
         ", like a good professional translation of a comic: keep each character's voice and register, and keep it "
         "about as short as the original so it fits in the bubble.\n"
         "- One sentence may run over several bubbles: translate it as a whole and give each bubble its own part, "
         "in order.\n"
         "- Use the characters' genders for agreement, and follow the glossary exactly. Keep names as they are "
         "unless the glossary says otherwise.\n"
         "- The OCR may have small mistakes (a wrong letter, a lost word): translate what was meant.\n"
         "- Sound effects and interjections: use the usual " +
         t +
         " equivalent, or keep them.\n"
         "- The notes and previous pages are only there to help you understand; don't translate them.";
}

// Decodes UTF-8 one code point at a time. U8_NEXT advances i even on an ill-formed sequence and
// sets c negative, so broken bytes are skipped and the loop still ends. "?!" and "12" give false,
// "a1" gives true.
bool has_letter(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  }
  return false;
}

std::vector<PageMemory> pages_before(const SeriesContext& notes, std::uint64_t chapter, std::uint64_t page) {
  std::vector<PageMemory> earlier;
  // The tuples compare chapter first, then page, so chapter 1 page 30 comes before chapter 2 page
  // 1. The comparison is strict, which keeps a page's own old translation out of its prompt when
  // it is translated again.
  for (const auto& m : notes.memory)
    if (std::tie(m.chapter, m.page) < std::tie(chapter, page)) earlier.push_back(m);
  // Memory is in the order pages were translated, not in reading order, so it has to be sorted
  // before the last three can be taken. With pages 5, 2, 4 and 3 stored, a request for page 6 gets
  // 3, 4 and 5.
  std::stable_sort(earlier.begin(), earlier.end(), [](const PageMemory& a, const PageMemory& b) {
    return std::tie(a.chapter, a.page) < std::tie(b.chapter, b.page);
  });
  if (earlier.size() > kPreviousPages) earlier.erase(earlier.begin(), earlier.end() - kPreviousPages);
  return earlier;
}

std::string page_prompt(const SeriesContext& notes, std::string_view series, std::uint64_t chapter, std::uint64_t page,
                        const std::vector<std::string>& sent, const std::vector<translate::GlossaryTerm>& glossary) {
  std::string user = context_block(notes, series_title(series), sent, glossary);
  auto before = pages_before(notes, chapter, page);
  if (!before.empty()) {
    user += "\nPrevious pages (original \u2192 translation):\n";
    for (const auto& p : before)
      for (const auto& [original, translation] : p.lines)
        user.append(one_line(original)).append(" \u2192 ").append(one_line(translation)).append("\n");
  }
  auto corrections = history::corrections(series, sent);
  if (!corrections.empty()) {
    user += "\nThe reader corrected these translations; follow their choices (names, tone, words):\n";
    for (const auto& c : corrections)
      user.append(one_line(c.original))
          .append(" \u2192 not \"")
          .append(one_line(c.machine))
          .append("\" but \"")
          .append(one_line(c.text))
          .append("\"\n");
  }
  user += "\nTranslate this page:\n";
  // The numbers count positions in `sent` from 1, not positions on the page. parse_reply subtracts
  // the 1 and translate_page maps the result back to the page.
  for (std::size_t i = 0; i < sent.size(); ++i)
    user.append(std::to_string(i + 1)).append(". ").append(one_line(sent[i])).append("\n");
  return user;
}

// Reads line by line, with target holding the slot that unnumbered lines continue. For two
// bubbles, "1. Hi", "there", "2) Yes" gives "Hi there" and "Yes". A slot the reply never fills
// stays empty.
std::vector<std::optional<std::string>> parse_reply(std::string_view reply, std::size_t sent) {
  std::vector<std::optional<std::string>> slots(sent);
  std::optional<std::size_t> target;
  while (!reply.empty()) {
    auto nl = reply.find('\n');
    auto raw = reply.substr(0, nl);
    reply.remove_prefix(nl == std::string_view::npos ? reply.size() : nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // List marks before the number are dropped, so "- 2. Hello" still counts as bubble 2.
    auto line = trim_white_space(raw);
    while (!line.empty() && (line.front() == '-' || line.front() == '*')) line.remove_prefix(1);
    line = trim_white_space(line);
    if (line.empty()) continue;

    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    // Digits count as a bubble number only with '.', ')' or ':' right after them. "3 men" is
    // therefore read as continued text.
    bool numbered =
        digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')' || line[digits] == ':');
    if (numbered) {
      std::uint64_t number = 0;
      bool overflow = false;
      for (std::size_t i = 0; i < digits; ++i) {
        auto d = static_cast<std::uint64_t>(line[i] - '0');
        // Tests before multiplying whether number * 10 + d would pass UINT64_MAX. An overflowing
        // number is set to 0 below, which the range check then rejects.
        if (number > (UINT64_MAX - d) / 10) overflow = true;
        number = number * 10 + d;
      }
      if (overflow) number = 0;
      auto text = std::string(trim_white_space(line.substr(digits + 1)));
      // Cleared first, so that after an out-of-range number the following unnumbered lines are
      // dropped instead of being added to the previous bubble.
      target.reset();
      if (number >= 1 && number <= sent) {
        // A repeated number replaces the earlier text. A bare "2." leaves the slot empty but still
        // becomes the target, so a translation on the next line lands in it.
        slots[number - 1] = text.empty() ? std::optional<std::string>() : std::optional<std::string>(text);
        target = number - 1;
      }
      continue;
    }
    // Text ahead of the first number, such as an introductory sentence, belongs to no bubble and
    // is dropped.
    if (!target) continue;
    auto& slot = slots[*target];
    if (slot)
      slot->append(" ").append(line);
    else
      slot = std::string(line);
  }
  return slots;
}

void remember(std::string_view series, std::uint64_t chapter, std::uint64_t page,
              std::vector<std::pair<std::string, std::string>> lines) {
  // Held across the read, the change and the write, so that another holder of FILES cannot change
  // the notes in between and have its update overwritten. The result of write is discarded, so it
  // does not affect the translated page.
  base::MutexLock lock(FILES);
  auto notes = read(series);
  // A page translated again moves to the end as the newest entry, which protects it longest from
  // the trimming at the front below.
  std::erase_if(notes.memory, [&](const PageMemory& m) { return m.chapter == chapter && m.page == page; });
  notes.memory.push_back({chapter, page, std::move(lines)});
  if (notes.memory.size() > kMaxMemory) notes.memory.erase(notes.memory.begin(), notes.memory.end() - kMaxMemory);
  (void)write(series, notes);
}

Result<std::vector<std::string>> translate_page(const Engine& engine, std::string_view series, std::uint64_t chapter,
                                                std::uint64_t page, const std::vector<std::string>& texts,
                                                std::string_view source_name, std::string_view target_name,
                                                const std::vector<translate::GlossaryTerm>& glossary) {
  // positions[k] is the index in `texts` of sent[k]; the two vectors grow together.
  std::vector<std::size_t> positions;
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (has_letter(texts[i])) {
      positions.push_back(i);
      sent.push_back(texts[i]);
    }
  // With nothing to translate there is no request, no memory entry and no keeper.
  if (sent.empty()) return texts;

  auto user = page_prompt(load(series), series, chapter, page, sent, glossary);
  std::uint64_t bytes = 0;
  for (const auto& s : sent) bytes += s.size();
  // The last argument grows with the UTF-8 bytes sent: 100 bytes give 500. The fixed 200 leaves
  // room when the page has one short bubble.
  auto reply = chat(engine, page_system_prompt(source_name, target_name), user, 3 * bytes + 200);
  if (!reply) return fail(reply.error());
  auto slots = parse_reply(*reply, sent.size());
  // Only a reply without a single usable line fails the page; a partial answer is accepted.
  if (std::none_of(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); }))
    return fail("llmBadAnswer");

  auto out = texts;
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    // A bubble without an answer keeps its source text from the copy in out. It also stays out of
    // the memory, so later prompts do not show it as a translation.
    if (!slots[k]) continue;
    out[positions[k]] = *slots[k];
    lines.emplace_back(sent[k], *slots[k]);
  }
  remember(series, chapter, page, std::move(lines));
  if (!unlearned(load(series), chapter).empty()) start_keeper(engine, series, chapter, glossary);
  return out;
}

// Loops because a wake-up may come while other series still run. A keeper counts as finished once
// its entry is erased, which is just before its thread ends.
void wait_for_keepers_for_testing() {
  auto& k = keepers();
  base::MutexLock lock(k.mu);
  while (!k.running.empty()) k.idle.wait(lock);
}

}  // namespace varnel::translate::llm
