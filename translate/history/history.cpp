/*
 * Keeps finished page translations on disk and gives them back when the same request comes again.
 * Series name and chapter key are each hashed into a path, the whole chapter file is decoded into
 * a record, and store writes the changed record back in full. lookup also compares texts and
 * terms, while store matches an entry by page, languages and engine alone, so a page recognized
 * differently misses in lookup and then replaces its old entry.
 */
#include "translate/history/history.h"

#include <algorithm>

#include "base/utf8.h"
#include "library/util/unicode_lower.h"
#include "translate/store_dirs.h"
#include "translate/store_files.h"

namespace varnel::translate::history {
namespace {

namespace fs = std::filesystem;

bool same_slot(const SavedPage& a, const SavedPage& b) {
  return a.page == b.page && a.source == b.source && a.target == b.target && a.engine == b.engine;
}

// Path components without the empty ones that repeated or trailing
// separators leave.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  // "/m/s/" iterates as "/", "m", "s" and an empty component. Left in, that last one would make
  // the prefix test in chapter_key fail against "/m/s/c1".
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

}  // namespace

// Allocated and not freed, so a thread still running during static destruction can lock it.
base::Mutex& FILES = *new base::Mutex;

std::string english() { return "en"; }

void to_json(json& j, const SavedPage& p) {
  json terms = json::array();
  for (const auto& [a, b] : p.terms) terms.push_back(json::array({a, b}));
  j = json{{"page", p.page},   {"source", p.source}, {"target", p.target}, {"engine", p.engine},   {"terms", terms},
           {"texts", p.texts}, {"out", p.out},       {"edited", p.edited}, {"machine", p.machine}, {"at", p.at}};
}

void to_json(json& j, const ChapterFile& f) {
  j = json{{"series", f.series}, {"chapter", f.chapter}, {"pages", f.pages}};
}

void from_json(const json& j, SavedPage& p) {
  if (!j.is_object()) throw std::invalid_argument("page");
  p = SavedPage{};
  store_files::member(j, "page", p.page);
  store_files::member(j, "source", p.source);
  store_files::member(j, "target", p.target);
  store_files::member(j, "engine", p.engine);
  store_files::member(j, "terms", p.terms);
  store_files::member(j, "texts", p.texts);
  store_files::member(j, "out", p.out);
  store_files::member(j, "edited", p.edited);
  store_files::member(j, "machine", p.machine);
  store_files::member(j, "at", p.at);
}

void from_json(const json& j, ChapterFile& f) {
  if (!j.is_object()) throw std::invalid_argument("chapter file");
  f = ChapterFile{};
  store_files::member(j, "series", f.series);
  store_files::member(j, "chapter", f.chapter);
  if (auto it = j.find("pages"); it != j.end()) {
    if (!it->is_array()) throw std::invalid_argument("pages");
    // One malformed page throws here and so rejects the whole chapter, not just that page.
    for (const auto& v : *it) f.pages.push_back(v.get<SavedPage>());
  }
}

std::optional<fs::path> dir() {
  auto d = history_dir();
  if (d.empty()) return std::nullopt;
  return d;
}

std::optional<fs::path> series_dir(std::string_view series) {
  auto d = dir();
  if (!d) return std::nullopt;
  return *d / store_files::fnv_name(series);
}

std::optional<fs::path> chapter_file(std::string_view series, std::string_view chapter_key) {
  auto s = series_dir(series);
  if (!s) return std::nullopt;
  return *s / (store_files::fnv_name(chapter_key) + ".json");
}

std::string chapter_key(const fs::path& series_dir, const fs::path& chapter_path,
                        const std::optional<std::string>& inner_prefix) {
  // With "/m/s/" and "/m/s/v1/c2" the rest is "v1/c2", and an inner prefix "p" makes the key
  // "v1/c2#p".
  auto base = components(series_dir);
  auto parts = components(chapter_path);
  std::string rest;
  // The size test must come first: this form of std::equal would read past the end of a shorter
  // `parts`.
  if (parts.size() >= base.size() && std::equal(base.begin(), base.end(), parts.begin())) {
    for (std::size_t i = base.size(); i < parts.size(); ++i) {
      if (i > base.size()) rest += '/';
      rest += parts[i].native();
    }
  } else {
    rest = chapter_path.native();
  }
  std::string key = base::lossy_utf8(rest);
  std::replace(key.begin(), key.end(), '\\', '/');
  if (inner_prefix) key += "#" + *inner_prefix;
  return key;
}

ChapterFile read(const fs::path& file) { return store_files::read_record<ChapterFile>(file).value_or(ChapterFile{}); }

std::string encode(const ChapterFile& file) { return store_files::dump(json(file)); }

std::vector<Term> terms_on_page(const std::vector<std::string>& texts,
                                const std::vector<translate::GlossaryTerm>& glossary) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The line break keeps a term from matching across the end of one bubble and the start of the
    // next.
    if (i) joined += '\n';
    joined += texts[i];
  }
  joined = library::unicode_lower(joined);
  std::vector<Term> out;
  for (const auto& g : glossary) {
    auto from = library::unicode_lower(base::trim_white_space(g.from));
    // An empty term would be found in any text, so it is skipped.
    if (from.empty() || joined.find(from) == std::string::npos) continue;
    out.emplace_back(std::move(from), std::string(base::trim_white_space(g.to)));
  }
  // lookup compares term lists element by element, so a fixed order keeps a reordered glossary
  // from causing a miss.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::vector<std::string>> lookup(std::string_view series, std::string_view chapter_key,
                                               std::uint64_t page, std::string_view source, std::string_view target,
                                               std::string_view engine, const std::vector<std::string>& texts,
                                               const std::vector<Term>& terms) {
  auto file = chapter_file(series, chapter_key);
  if (!file) return std::nullopt;
  base::MutexLock lock(FILES);
  auto record = read(*file);
  for (auto& p : record.pages) {
    if (p.page == page && p.source == source && p.target == target && p.engine == engine && p.texts == texts &&
        p.terms == terms && p.out.size() == texts.size())
      return std::move(p.out);
  }
  return std::nullopt;
}

void store(std::string_view series, std::string_view chapter_key, SavedPage page) {
  auto folder = series_dir(series);
  auto file = chapter_file(series, chapter_key);
  if (!folder || !file) return;
  // Held from the read to the replacement. Otherwise two stores to one chapter could each write
  // back a record that lacks the other's page.
  base::MutexLock lock(FILES);
  std::error_code ec;
  fs::create_directories(*folder, ec);
  auto record = read(*file);
  // The path holds only hashes, so the overview functions take the readable names from the record.
  record.series = std::string(series);
  record.chapter = std::string(chapter_key);

  auto old =
      std::find_if(record.pages.begin(), record.pages.end(), [&](const SavedPage& p) { return same_slot(p, page); });
  if (old != record.pages.end()) {
    // Corrections follow the source text, not the index. With old texts [A, B], edited [1] and new
    // texts [B, A], B is found at 0, so out[0] takes the old out[1] and edited becomes [0].
    for (auto h : old->edited) {
      if (h >= old->texts.size() || h >= old->out.size()) continue;
      auto at = std::find(page.texts.begin(), page.texts.end(), old->texts[h]);
      if (at == page.texts.end()) continue;
      auto j = static_cast<std::uint64_t>(at - page.texts.begin());
      // Two corrected bubbles with the same text both find the first match; the earlier one in
      // `edited` wins and the other is skipped.
      if (j >= page.out.size() || std::find(page.edited.begin(), page.edited.end(), j) != page.edited.end()) continue;
      // The copy must be taken before out[j] is overwritten. On later corrections the sizes agree,
      // so the first copy stays.
      if (page.machine.size() != page.out.size()) page.machine = page.out;
      page.out[j] = old->out[h];
      page.edited.push_back(j);
    }
    std::sort(page.edited.begin(), page.edited.end());
  }
  // Must follow the merge, because `old` points into this vector.
  std::erase_if(record.pages, [&](const SavedPage& p) { return same_slot(p, page); });
  record.pages.push_back(std::move(page));
  std::stable_sort(record.pages.begin(), record.pages.end(), [](const SavedPage& a, const SavedPage& b) {
    return std::tie(a.page, a.source, a.target, a.engine) < std::tie(b.page, b.source, b.target, b.engine);
  });
  (void)store_files::replace_file(*file, encode(record));
}

}  // namespace varnel::translate::history
