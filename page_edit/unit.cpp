/*
 * Turns chapter indices into an ordered list of distinct pages and fetches the bytes of those
 * pages from loose files, ZIPs or other archives. collect_unit records for each page where it
 * lies, and Sources::read picks its route from that record, keeping opened ZIPs and extracted
 * images in its own maps for the pages that follow. unit_sig goes from the same page list through
 * unique_files, image_files_in and stat_line to a short hash that shows whether the files behind
 * the pages have changed.
 */
#include "page_edit/unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "base/errno_text.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "library/model/names.h"
#include "library/pages/archive_cache.h"
#include "library/pages/pages.h"
#include "library/util/path_text.h"

namespace varnel::page_edit {
namespace fs = std::filesystem;
using library::path_text;

Result<std::string> read_whole_file(const fs::path& path) {
  int error = 0;
  if (auto bytes = base::read_file(path, &error)) return std::move(*bytes);
  return fail(base::errno_text(error));
}

Result<CollectedUnit> collect_unit(const fs::path& series, const std::vector<std::uint64_t>& indices) {
  std::error_code ec;
  if (!fs::is_directory(series, ec)) return fail("Not a folder: " + path_text(series));
  CollectedUnit unit;
  // The unit keeps this list because its chapter indices are positions in it and could point
  // elsewhere in a list fetched later.
  unit.list = library::list_chapters_cached(series);
  const auto& chapters = *unit.list;
  // Indices past the end are dropped, not reported: {5, 2, 2} with four chapters leaves {2} after
  // the steps below. Only an empty result is an error.
  for (auto i : indices)
    if (i < chapters.size()) unit.chapters.push_back(static_cast<std::size_t>(i));
  // unique removes equal neighbours only, so the sort must come first. It also puts the pages in
  // chapter order, whatever order was asked for.
  std::sort(unit.chapters.begin(), unit.chapters.end());
  unit.chapters.erase(std::unique(unit.chapters.begin(), unit.chapters.end()), unit.chapters.end());
  if (unit.chapters.empty()) return fail("Nothing to edit here");

  // Chapters may list the same page twice, so a page is identified by its normalised file and its
  // name, and the first chapter to list it keeps it.
  std::set<std::pair<std::string, std::string>> seen;
  // The pages of a chapter mostly share one file: its normal form is kept.
  fs::path last_file;
  std::string last_normal;
  for (std::size_t c : unit.chapters) {
    const auto& ch = chapters[c];
    unit.labels.push_back(ch.label);
    auto locs = library::chapter_page_locs(ch);
    for (std::size_t p = 0; p < locs.size(); ++p) {
      UnitPage page;
      page.chapter = c;
      // This is the position in the chapter's full list. It also counts pages skipped below as
      // duplicates, so it can differ from the index in unit.pages.
      page.page = p;
      if (const auto* f = std::get_if<library::PageFile>(&locs[p])) {
        page.file = f->path.parent_path();
        page.name = path_text(f->path);
      } else if (const auto* z = std::get_if<library::PageZip>(&locs[p])) {
        page.file = ch.path;
        page.name = z->name;
        page.zip_index = z->index;
        page.in_archive = true;
      } else {
        page.file = ch.path;
        page.name = std::get<library::PageOther>(locs[p]).name;
        // With no ZIP index to go by, Sources::read finds such a page by its name among the
        // extracted images.
        page.zip_index = NOT_ZIP_INDEX;
        page.in_archive = true;
        unit.note = CONVERT_NOTE;
      }
      // Normalising makes "a/./b.cbz" and "a/b.cbz" one key. The test for an empty last_normal
      // covers the first page, when last_file holds nothing yet.
      if (page.file != last_file || last_normal.empty()) {
        last_file = page.file;
        last_normal = page.file.lexically_normal().native();
      }
      if (!seen.emplace(last_normal, page.name).second) continue;
      unit.pages.push_back(std::move(page));
    }
  }
  if (unit.pages.empty()) return fail("No pages found");
  return unit;
}

Result<library::archive::ZipReader*> open_zip(const fs::path& path, ZipCache& cache) {
  if (auto it = cache.find(path); it != cache.end()) return it->second.get();
  // This trial open exists for its errno: a missing or forbidden file gets the system's text,
  // while a file that opens but does not parse gets the ZIP message below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(base::errno_text(errno));
  ::close(fd);
  auto zip = library::archive::ZipReader::open(path);
  if (!zip) return fail(path_text(path.filename()) + " is not a readable ZIP archive");
  // The map owns the reader through a unique_ptr, so the returned pointer stays valid while
  // further archives are added, and ends with the cache.
  auto* raw = cache.emplace(path, std::make_unique<library::archive::ZipReader>(std::move(*zip))).first->second.get();
  return raw;
}

Result<std::string> Sources::read(const UnitPage& page) {
  if (!page.in_archive) return read_whole_file(page.name);
  if (library::is_zip_archive(page.file.native())) {
    auto zip = open_zip(page.file, zips_);
    if (!zip) return fail(zip.error());
    auto bytes = (*zip)->read(page.zip_index);
    if (!bytes) return fail("Can't read " + page.name + " in " + path_text(page.file.filename()));
    return std::move(*bytes);
  }
  auto it = extracted_.find(page.file);
  // The images enter extracted_ only after the whole archive was read. A failed extraction leaves
  // no partial entry, and the next read tries again. If an archive repeats a name, the later image
  // wins.
  if (it == extracted_.end()) {
    std::map<std::string, std::string> images;
    bool ok = library::extract_archive_images(
        page.file, [&](const std::string& name, std::string&& bytes) { images[name] = std::move(bytes); });
    if (!ok) return fail("Can't read " + path_text(page.file));
    it = extracted_.emplace(page.file, std::move(images)).first;
  }
  auto found = it->second.find(page.name);
  if (found == it->second.end()) return fail("Missing page " + page.name);
  // Returns a copy, so the same page can be read again.
  return found->second;
}

std::map<std::string, std::pair<std::size_t, std::size_t>> zip_positions(const std::vector<library::Chapter>& chapters,
                                                                         const fs::path& archive) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> out;
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    // Paths are compared without normalising, so "a/./b.cbz" does not match "a/b.cbz".
    if (chapters[c].path != archive) continue;
    auto locs = library::chapter_page_locs(chapters[c]);
    for (std::size_t p = 0; p < locs.size(); ++p)
      if (const auto* z = std::get_if<library::PageZip>(&locs[p])) out.emplace(z->name, std::pair{c, p});
  }
  return out;
}

std::vector<std::pair<fs::path, bool>> unique_files(const std::vector<UnitPage>& pages) {
  std::vector<std::pair<fs::path, bool>> out;
  for (const auto& p : pages) {
    bool known = std::any_of(out.begin(), out.end(), [&](const auto& f) { return f.first == p.file; });
    if (!known) out.emplace_back(p.file, p.in_archive);
  }
  return out;
}

std::string stat_line(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path_text(path) + "|-";
  // A time before 1970 stays 0 instead of wrapping around in unsigned arithmetic. Otherwise 2 s
  // and 5 ns become 2000000005.
  std::uint64_t ns = 0;
  if (st.st_mtim.tv_sec >= 0)
    ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  return path_text(path) + "|" + std::to_string(static_cast<std::uint64_t>(st.st_size)) + "|" + std::to_string(ns);
}

std::string unit_sig(const std::vector<UnitPage>& pages) {
  std::string text;
  for (const auto& [file, in_archive] : unique_files(pages)) {
    if (in_archive) {
      text += stat_line(file);
    } else {
      for (const auto& img : image_files_in(file)) text += stat_line(img);
    }
    text += '\n';
  }
  // Keeps the first 16 of the 64 hex digits, which is 64 bits of the digest.
  return base::sha256_hex(text).substr(0, 16);
}

std::vector<fs::path> image_files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A loose image with a bare name has an empty parent path. The current folder is listed for it,
  // but the results keep the bare name, "01.png" and not "./01.png".
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().native();
    if (!library::is_valid_utf8(name) || !library::is_image_name(name)) continue;
    std::error_code fe;
    // An entry that cannot be examined gives false here and is skipped without ending the listing.
    if (!fs::is_regular_file(it->path(), fe)) continue;
    out.push_back(folder.empty() ? fs::path(name) : it->path());
  }
  // Directory order is unspecified; without the sort, unit_sig could differ between two runs over
  // unchanged files.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace varnel::page_edit
