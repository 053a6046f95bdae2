/*
 * Finds the page images of a list of chapters and gives each a numbered name and a place to read
 * it from later. chapter_pages picks a folder listing, a ZIP directory or a front-to-back walk for
 * each chapter, and all three return sorted Found records. Naming waits until every chapter is
 * listed, because the number widths depend on the totals. The chapters share one Parker, so a
 * volume makes at most one scratch file.
 */
#include "tools/organize/page_collect.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "library/model/names.h"
#include "library/model/volume_names.h"
#include "library/pages/archive.h"
#include "library/pages/damage.h"
#include "library/util/dir_entries.h"
#include "library/util/path_text.h"

namespace varnel::organize {

using library::volume_page_entry_name;
using library::archive::ScratchFile;
namespace fs = std::filesystem;

namespace {

namespace archive = library::archive;

struct Found {
  // A folder page's file name, a ZIP entry's full name or, in a walked archive, the bare file
  // name.
  std::string key;       // what the chapter's pages are sorted by
  std::string own_name;  // the page's own file name
  PageSource source;
};

// Made valid UTF-8, as the volume's entry names must be.
std::string own_name_of(std::string_view entry) {
  auto slash = entry.rfind('/');
  std::string_view last = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
  return last.empty() ? "page" : library::lossy_utf8(last);
}

void sort_by_key(std::vector<Found>& pages) {
  // Plain byte order puts "10.jpg" before "2.jpg". The sort is stable, so walked pages with equal
  // names from different folders keep their archive order.
  std::stable_sort(pages.begin(), pages.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
}

std::vector<Found> folder_pages(const fs::path& folder) {
  std::vector<Found> out;
  library::DirEntries dir(folder);
  library::DirEntries::Entry e;
  while (dir.next(e)) {
    if (!library::is_valid_utf8(e.name) || !library::is_page_entry(e.name) || !dir.is_file(e)) continue;
    // A file without read permission is left out here instead of failing later, when the volume is
    // written.
    if (::faccessat(dir.fd(), std::string(e.name).c_str(), R_OK, 0) != 0) continue;
    out.push_back({std::string(e.name), std::string(e.name), PageInFile{folder / e.name}});
  }
  sort_by_key(out);
  return out;
}

std::vector<Found> zip_pages(archive::ZipReader& zip, const library::Chapter& ch) {
  std::vector<Found> out;
  for (std::uint64_t i = 0, n = zip.count(); i < n; ++i) {
    if (!zip.readable(i) || zip.is_folder_or_link(i)) continue;
    auto name = zip.name(i);
    if (!name || !library::is_page_entry(*name) ||
        !library::entry_in_chapter(*name, ch.inner, ch.takes_root_entries, ch.by_prefix))
      continue;
    // Has to be taken before name is moved into the key.
    std::string own = own_name_of(*name);
    out.push_back({std::move(*name), std::move(own), PageInZip{ch.path, i}});
  }
  sort_by_key(out);
  return out;
}

// Walks an archive front to back, parking each page's bytes.
class Parker {
 public:
  explicit Parker(const fs::path& dir) : dir_(dir) {}

  PageSource park(std::string bytes) {
    // The file is made with the first parked page, so a volume that parks nothing creates none.
    // Creation is tried once: if it fails, all parked pages stay in memory, while a failed append
    // keeps just that page there.
    if (!tried_) {
      tried_ = true;
      if (auto s = ScratchFile::create(dir_)) scratch_ = std::make_shared<ScratchFile>(std::move(*s));
    }
    if (scratch_)
      if (auto at = scratch_->append(bytes)) return PageInScratch{*at, bytes.size()};
    return PageInMemory{std::move(bytes)};
  }
  std::shared_ptr<ScratchFile> scratch() const { return scratch_; }

 private:
  fs::path dir_;
  bool tried_ = false;
  std::shared_ptr<ScratchFile> scratch_;
};

std::vector<Found> stream_pages(const fs::path& path, Parker& parker) {
  std::vector<Found> out;
  auto kind = library::archive_format_for_path(path.string());
  if (!kind) return out;
  auto stream = archive::open_stream(path, *kind);
  if (!stream) return out;
  // Any other step ends the walk, whatever its reason, and the pages read so far are kept.
  while (stream->next() == archive::EntryStream::Step::Entry) {
    const std::string& name = stream->name();
    if (!stream->is_file() || !library::is_page_entry(name)) continue;
    auto bytes = stream->read();
    if (!bytes) continue;
    std::string own = own_name_of(name);
    out.push_back({own, own, parker.park(std::move(*bytes))});
  }
  sort_by_key(out);
  return out;
}

std::vector<Found> chapter_pages(const library::Chapter& ch, Parker& parker, std::vector<std::string>& damaged) {
  if (ch.kind != library::ChapterKind::Archive) return folder_pages(ch.path);
  std::vector<Found> pages;
  // Tried for every archive, whatever its extension; only a failed open asks for a damage report.
  auto zip = archive::ZipReader::open(ch.path);
  if (zip) pages = zip_pages(*zip, ch);
  // A ZIP without its directory still gives what a front-to-back walk reads.
  if (!zip)
    if (auto what = library::chapter_damage(ch)) damaged.push_back(std::move(*what));
  // Also runs when a ZIP opened but gave no page. The walk does not filter by folder, so for a
  // chapter that is an inner folder it would bring in its neighbours' pages; such a chapter stays
  // empty.
  if (pages.empty() && !ch.inner) pages = stream_pages(ch.path, parker);
  return pages;
}

int digits(std::size_t n) {
  int d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

}  // namespace

VolumePages collect_volume_pages(const std::vector<library::Chapter>& chapters, const PercentFn& progress,
                                 const fs::path& scratch_dir) {
  Parker parker(scratch_dir);
  VolumePages out;
  std::vector<std::vector<Found>> per_chapter;
  per_chapter.reserve(chapters.size());
  std::size_t total = 0;
  const std::size_t m = chapters.size();
  for (std::size_t c = 0; c < m; ++c) {
    per_chapter.push_back(chapter_pages(chapters[c], parker, out.damaged));
    total += per_chapter.back().size();
    // Whole-number steps: three chapters report 13, 21 and 30.
    progress(static_cast<std::uint32_t>(5 + 25 * (c + 1) / m));
  }

  // Equal widths make byte order match reading order. 12,000 pages need 5 digits, so page 7 is
  // numbered 00007.
  const int chapter_width = std::max(3, digits(m));
  const int page_width = std::max(4, digits(total));
  out.pages.reserve(total);
  unsigned page = 0;
  for (std::size_t c = 0; c < m; ++c)
    for (Found& f : per_chapter[c])
      out.pages.push_back(
          {volume_page_entry_name(static_cast<unsigned>(c + 1), ++page, f.own_name, chapter_width, page_width),
           std::move(f.source)});
  // Taken last, because the file exists only once a page was parked. Parked pages are offsets into
  // it, so it must live as long as they do.
  out.scratch = parker.scratch();
  return out;
}

}  // namespace varnel::organize
