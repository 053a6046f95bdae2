/*
 * Answers the interface's questions about a series: where a page is, which chapters there are, and
 * which pages are landscape. A registered command reads its arguments and calls the matching _impl
 * function, which gets the chapter list through series_chapters and returns a value or an error
 * text; answer turns that into the command's reply. Registration also installs the `reader`
 * scheme, which serves the `src` URLs handed out here.
 */
#include "library/reader/reader_commands.h"

#include <algorithm>
#include <filesystem>

#include "library/model/chapter_cache.h"
#include "library/pages/pages.h"
#include "library/reader/reader_scheme.h"
#include "shell/dispatcher.h"

namespace varnel::library {
namespace fs = std::filesystem;

// The keys are the reply's wire format, in snake_case, while the command arguments below are
// camelCase; the interface depends on both spellings.
void to_json(nlohmann::ordered_json& j, const ReaderPage& p) {
  j = {{"chapter_index", p.chapter_index}, {"chapter_label", p.chapter_label},   {"page_index", p.page_index},
       {"total_pages", p.total_pages},     {"total_chapters", p.total_chapters}, {"src", p.src}};
}

void to_json(nlohmann::ordered_json& j, const ReaderChapter& c) {
  j = {{"index", c.index}, {"label", c.label}, {"page_count", c.page_count}};
}

namespace {

// Shared first step of the three _impl functions: refuses a path that is not a folder before the
// chapter cache is asked. The error_code overload makes a failing lookup count as "not a folder"
// instead of throwing.
Result<ChapterList> series_chapters(const std::string& path) {
  std::error_code ec;
  // A NUL would cut the path short at the system call and name another folder.
  if (path.find('\0') != std::string::npos || !fs::is_directory(path, ec)) return fail("Not a folder: " + path);
  return list_chapters_cached(path);
}

}  // namespace

Result<ReaderPage> reader_page_impl(const std::string& path, std::uint64_t chapter_index, std::uint64_t page_index) {
  auto chapters = series_chapters(path);
  if (!chapters) return fail(chapters.error());
  // The first * opens the Result, the second reaches the list itself. list and ch are references
  // through `chapters`, which must stay in scope while they are used.
  const auto& list = **chapters;
  if (list.empty()) return fail("No chapters found in this folder");
  // The empty check has to precede this, as size() - 1 would wrap at zero. Index 9 in a list of 4
  // chapters becomes 3; the page index below is clamped the same way after its own zero check.
  std::uint64_t ci = std::min<std::uint64_t>(chapter_index, list.size() - 1);
  const Chapter& ch = list[ci];
  std::size_t count = chapter_page_count(ch);
  if (count == 0) return fail("No readable pages found in " + ch.label);
  std::uint64_t pi = std::min<std::uint64_t>(page_index, count - 1);
  // The reply and the URL carry the clamped indices, so a caller that asked past the end learns
  // which page it really got.
  return ReaderPage{ci, ch.label, pi, count, list.size(), reader_asset_url(path, ci, pi)};
}

Result<std::vector<ReaderChapter>> reader_chapters_impl(const std::string& path) {
  auto chapters = series_chapters(path);
  if (!chapters) return fail(chapters.error());
  const auto& list = **chapters;
  if (list.empty()) return fail("No chapters found in this folder");
  std::vector<ReaderChapter> out;
  // A chapter without pages is still listed, with a count of 0, so that `index` stays equal to the
  // position that reader_page takes.
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back({i, list[i].label, chapter_page_locs(list[i]).size()});
  return out;
}

Result<std::vector<bool>> chapter_page_landscape_impl(const std::string& path, std::uint64_t chapter_index) {
  auto chapters = series_chapters(path);
  if (!chapters) return fail(chapters.error());
  const auto& list = **chapters;
  // Clamping would return another chapter's flags as if they belonged to the one asked for.
  if (chapter_index >= list.size()) return fail("Chapter out of range");
  const Chapter& ch = list[chapter_index];
  std::vector<bool> out;
  for (const auto& loc : chapter_page_locs(ch)) {
    auto d = page_dims(ch, loc);
    // One flag per page in page order, so positions match page indices. A page whose size cannot
    // be read counts as not landscape, and so does a square one: 1600 × 1200 gives true, 1200 ×
    // 1200 false.
    out.push_back(d && d->first > d->second);
  }
  return out;
}

void register_reader_commands() {
  register_command("reader_page", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto ci = c.args.req<std::uint64_t>("chapterIndex");
    auto pi = c.args.req<std::uint64_t>("pageIndex");
    return answer(reader_page_impl(path, ci, pi));
  });
  register_command("reader_chapters", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    return answer(reader_chapters_impl(path));
  });
  register_command("chapter_page_landscape", [](Call& c) -> Result<json> {
    auto path = c.args.req<std::string>("path");
    auto ci = c.args.req<std::uint64_t>("chapterIndex");
    return answer(chapter_page_landscape_impl(path, ci));
  });
  install_reader_scheme();
}

}  // namespace varnel::library
