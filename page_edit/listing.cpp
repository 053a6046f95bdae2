#include "page_edit/listing.h"

#include <algorithm>
#include <system_error>

#include "library/model/names.h"
#include "library/pages/pages.h"
#include "library/reader/reader_scheme.h"
#include "library/util/path_text.h"
#include "page_edit/names.h"

namespace varnel::page_edit {
namespace fs = std::filesystem;

namespace {

// Most headers sit in the first few KiB; a page whose header lies further
// (large metadata first) gets a second look at up to 256 KiB.
constexpr std::uint64_t kFirstLook = 16384;
constexpr std::uint64_t kHeadBytes = 262144;

std::string utf8_or(const std::string& text, std::string fallback) {
  return library::is_valid_utf8(text) ? text : std::move(fallback);
}

// The file or folder a chapter's pages live in, as the editor names it.
std::string chapter_file_name(const library::Chapter& ch) {
  const fs::path name = ch.kind == library::ChapterKind::Archive ? ch.path.stem() : ch.path.filename();
  return utf8_or(name.native(), "");
}

}  // namespace

ojson to_json(const PageEditUnit& u) {
  ojson j = ojson::object();
  j["label"] = u.label;
  j["indices"] = u.indices;
  j["thumb"] = u.thumb;
  j["convert"] = u.convert;
  return j;
}

ojson to_json(const PageEditInfo& info) {
  ojson pages = ojson::array();
  for (const auto& p : info.pages) {
    ojson j = ojson::object();
    j["id"] = p.id;
    j["chapter"] = p.chapter;
    j["chapterIndex"] = p.chapterIndex;
    j["pageIndex"] = p.pageIndex;
    j["width"] = p.width;
    j["height"] = p.height;
    j["name"] = p.name;
    j["thumb"] = p.thumb;
    j["src"] = p.src;
    pages.push_back(std::move(j));
  }
  ojson j = ojson::object();
  j["sig"] = info.sig;
  j["pages"] = std::move(pages);
  j["chapters"] = info.chapters;
  j["chapterFiles"] = info.chapterFiles;
  j["chapterIndices"] = info.chapterIndices;
  j["editable"] = info.editable;
  j["reason"] = info.reason;
  j["note"] = info.note;
  return j;
}

Result<std::vector<PageEditUnit>> units_impl(const fs::path& series) {
  std::error_code ec;
  if (!fs::is_directory(series, ec)) return fail("Not a folder: " + series.native());
  auto list = library::list_chapters_cached(series);
  std::vector<PageEditUnit> units;
  std::vector<fs::path> unit_paths;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& ch = (*list)[i];
    auto found = std::find(unit_paths.begin(), unit_paths.end(), ch.path);
    if (found != unit_paths.end()) {
      units[static_cast<std::size_t>(found - unit_paths.begin())].indices.push_back(i);
      continue;
    }
    PageEditUnit u;
    if (ch.kind == library::ChapterKind::Loose)
      u.label = "Loose pages";
    else if (!ch.inner)
      u.label = ch.label;
    else
      u.label = utf8_or(ch.path.stem().native(), ch.label);
    u.convert = ch.kind == library::ChapterKind::Archive && !library::is_zip_archive(ch.path.native());
    u.thumb = library::reader_asset_url(series.native(), i, 0) + "&t=2";
    u.indices.push_back(i);
    units.push_back(std::move(u));
    unit_paths.push_back(ch.path);
  }
  return units;
}

std::pair<std::uint32_t, std::uint32_t> page_size(const UnitPage& page, ZipCache& cache) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dims;
  if (page.in_archive) {
    if (!library::is_zip_archive(page.file.native())) return {0, 0};
    auto zip = open_zip(page.file, cache);
    if (!zip) return {0, 0};
    auto head = (*zip)->read_head(page.zip_index, kFirstLook);
    if (head) dims = library::image_dims(*head);
    if (!dims && head && head->size() == kFirstLook) {
      head = (*zip)->read_head(page.zip_index, kHeadBytes);
      if (head) dims = library::image_dims(*head);
    }
  } else {
    dims = library::page_dims(library::Chapter{}, library::PageFile{page.name});
  }
  return dims.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
}

Result<PageEditInfo> info_impl(const fs::path& series, const std::vector<std::uint64_t>& indices) {
  auto unit = collect_unit(series, indices);
  if (!unit) return fail(unit.error());
  PageEditInfo info;
  info.sig = unit_sig(unit->pages);
  info.chapters = unit->labels;
  for (std::size_t c : unit->chapters) {
    info.chapterFiles.push_back(chapter_file_name((*unit->list)[c]));
    info.chapterIndices.push_back(c);
  }
  info.note = unit->note.value_or("");
  ZipCache cache;
  const std::string series_text = series.native();
  for (std::size_t id = 0; id < unit->pages.size(); ++id) {
    const UnitPage& p = unit->pages[id];
    EditPageInfo e;
    e.id = id;
    e.chapter = static_cast<std::uint64_t>(std::find(unit->chapters.begin(), unit->chapters.end(), p.chapter) -
                                           unit->chapters.begin());
    e.chapterIndex = p.chapter;
    e.pageIndex = p.page;
    std::tie(e.width, e.height) = page_size(p, cache);
    auto last = std::string(last_component(p.name));
    e.name = last.empty() || !library::is_valid_utf8(last) ? "page" : last;
    const std::string url = library::reader_asset_url(series_text, p.chapter, p.page);
    e.thumb = url + "&tp=1&v=" + info.sig;
    e.src = url + "&v=" + info.sig;
    info.pages.push_back(std::move(e));
  }
  return info;
}

}  // namespace varnel::page_edit
