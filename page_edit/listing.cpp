/*
 * Builds the lists of units and pages for the editor and measures each page from the start of its
 * image data. info_impl collects the unit, then calls page_size page by page with one HeadCache,
 * so an archive's descriptor and directory are reused across the loop. HeadCache first reads an
 * entry straight from the file by its directory record, and asks libzip through zips_ when that
 * gives nothing. Neither path reports an error: a page that cannot be measured is listed as 0 × 0.
 */
#include "page_edit/listing.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

#include "library/model/names.h"
#include "library/pages/pages.h"
#include "library/reader/reader_scheme.h"
#include "library/util/path_text.h"
#include "library/util/zip_directory.h"
#include "page_edit/names.h"

namespace varnel::page_edit {
namespace fs = std::filesystem;

namespace {

// Most headers sit in the first few KiB; a page whose header lies further
// (large metadata first) gets longer looks, up to 256 KiB.
constexpr std::uint64_t kLooks[] = {4096, 65536, 262144};
// Read with a stored entry's local header, for its name and extra field.
constexpr std::uint64_t kLocalSlack = 512;
constexpr std::size_t kInflateChunk = 16384;

std::string utf8_or(const std::string& text, std::string fallback) {
  return library::is_valid_utf8(text) ? text : std::move(fallback);
}

// The file or folder a chapter's pages live in, as the editor names it.
std::string chapter_file_name(const library::Chapter& ch) {
  // Only an archive loses its extension. A folder called "Vol 1.5" keeps its whole name, where
  // stem() would cut it to "Vol 1".
  const fs::path name = ch.kind == library::ChapterKind::Archive ? ch.path.stem() : ch.path.filename();
  return utf8_or(name.native(), "");
}

// Up to `len` bytes at `at`; fewer at the end of the file, none on an error.
std::optional<std::size_t> pread_some(int fd, char* to, std::size_t len, std::uint64_t at) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, to + got, len - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The first `want` bytes of the Deflate data of `len` bytes at `at`.
std::optional<std::string> inflate_head(int fd, std::uint64_t at, std::uint64_t len, std::uint64_t want) {
  z_stream z{};
  // Negative window bits select raw Deflate without the zlib header and trailer, which is the form
  // a ZIP entry holds.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out(static_cast<std::size_t>(want), '\0'), in(kInflateChunk, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  bool ok = true;
  // Ends once `want` bytes are out, the stream ends or the compressed input is used up. The last
  // two give a shorter result rather than a failure; a failed read or a zlib error discards what
  // was already inflated.
  while (z.avail_out > 0) {
    if (z.avail_in == 0) {
      if (len == 0) break;
      auto n = pread_some(fd, in.data(), static_cast<std::size_t>(std::min<std::uint64_t>(len, in.size())), at);
      if (!n || *n == 0) {
        ok = false;
        break;
      }
      at += *n;
      len -= *n;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(*n);
    }
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) {
      ok = false;
      break;
    }
  }
  // avail_out is the part left unfilled: 4096 wanted with 1000 left over gives a string of 3096
  // bytes.
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

// One open file with its parsed directory. The descriptor belongs to this struct and closes with
// it, so the HeadCache must live as long as pages are being measured.
struct HeadCache::Archive {
  int fd = -1;
  std::optional<library::ZipDirectory> dir;  // none: every entry through libzip
  ~Archive() {
    if (fd >= 0) ::close(fd);
  }

  // None when the entry is not one read here, or its bytes are damaged.
  std::optional<std::string> direct(const UnitPage& page, std::uint64_t max) const {
    if (!dir || page.zip_index >= dir->entries.size()) return std::nullopt;
    const library::ZipDirEntry& e = dir->entries[static_cast<std::size_t>(page.zip_index)];
    // The index is libzip's; the name shows it is the same entry.
    if (e.name != page.name && e.unicode_path != page.name) return std::nullopt;
    // Leaves to libzip any encrypted entry (flag bit 0), any method besides stored (0) and Deflate
    // (8), and a stored entry whose two sizes disagree.
    if ((e.flags & 1) || (e.method != 0 && e.method != 8) || (e.method == 0 && e.compressed_size != e.size))
      return std::nullopt;
    const std::uint64_t end = dir->directory_offset, at = e.local_header_offset;
    // A local header has 30 fixed bytes and must lie before the central directory. Testing `at >
    // end` first keeps the unsigned subtraction from wrapping round; the check on `skip` below is
    // ordered likewise.
    if (at > end || end - at < 30) return std::nullopt;
    const std::uint64_t want = std::min(e.size, max);
    // For a stored entry the wanted data is fetched together with the header: a look of 4096 bytes
    // reads up to 30 + 512 + 4096 = 4638. For Deflate only the 542 header bytes are read here and
    // inflate_head fetches the rest.
    std::string buf(static_cast<std::size_t>(30 + kLocalSlack + (e.method == 0 ? want : 0)), '\0');
    auto got = pread_some(fd, buf.data(), buf.size(), at);
    if (!got || *got < 30) return std::nullopt;
    auto data_at =
        library::zip_entry_data_offset(std::span(reinterpret_cast<const std::uint8_t*>(buf.data()), *got), 0);
    if (!data_at) return std::nullopt;
    const std::uint64_t skip = *data_at;
    if (skip > end - at || end - at - skip < e.compressed_size) return std::nullopt;
    if (e.method == 8) return inflate_head(fd, at + skip, e.compressed_size, want);
    // Holds as long as the entry's name and extra field fit in the slack. A longer pair pushes the
    // data past the buffer, and the second read below gets it.
    if (*got >= skip + want) return buf.substr(static_cast<std::size_t>(skip), static_cast<std::size_t>(want));
    std::string out(static_cast<std::size_t>(want), '\0');
    auto n = pread_some(fd, out.data(), out.size(), at + skip);
    if (!n || *n != want) return std::nullopt;
    return out;
  }
};

HeadCache::HeadCache() = default;
HeadCache::~HeadCache() = default;

std::optional<std::string> HeadCache::head(const UnitPage& page, std::uint64_t max) {
  auto& archive = archives_[page.file];
  // The slot stays filled even when opening fails, so the file is not tried again here for each
  // page; with no directory, direct() gives none and libzip is asked.
  if (!archive) {
    archive = std::make_unique<Archive>();
    archive->fd = ::open(page.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (archive->fd >= 0) archive->dir = library::read_zip_directory(archive->fd);
    // An incomplete directory may number its entries differently from libzip, and zip_index is
    // libzip's number.
    if (archive->dir && !archive->dir->complete) archive->dir.reset();
  }
  if (auto bytes = archive->direct(page, max)) return bytes;
  auto zip = open_zip(page.file, zips_);
  if (!zip) return std::nullopt;
  return (*zip)->read_head(page.zip_index, max);
}

ojson to_json(const PageEditUnit& u) {
  ojson j = ojson::object();
  j["label"] = u.label;
  j["indices"] = u.indices;
  j["thumb"] = u.thumb;
  j["convert"] = u.convert;
  return j;
}

ojson to_json(const PageEditInfo& info) {
  // Sized up front: an object's keys are const, so growing one copies them.
  ojson::array_t pages;
  pages.reserve(info.pages.size());
  for (const auto& p : info.pages) {
    ojson::object_t o;
    // Matches the nine keys added below; raise it when a key is added.
    o.reserve(9);
    o.emplace("id", p.id);
    o.emplace("chapter", p.chapter);
    o.emplace("chapterIndex", p.chapterIndex);
    o.emplace("pageIndex", p.pageIndex);
    o.emplace("width", p.width);
    o.emplace("height", p.height);
    o.emplace("name", p.name);
    o.emplace("thumb", p.thumb);
    o.emplace("src", p.src);
    pages.emplace_back(std::move(o));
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
    // Chapters sharing a path form one unit, in order of first appearance: chapters 0 and 1 in one
    // archive and 2 in another give the indices [0, 1] and [2]. unit_paths runs parallel to units,
    // so a position found in one is valid in the other.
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
    // Archives that are not ZIPs cannot be rewritten in place; an edit turns them into a CBZ.
    u.convert = ch.kind == library::ChapterKind::Archive && !library::is_zip_archive(ch.path.native());
    u.thumb = library::reader_asset_url(series.native(), i, 0) + "&t=2";
    u.indices.push_back(i);
    units.push_back(std::move(u));
    unit_paths.push_back(ch.path);
  }
  return units;
}

std::pair<std::uint32_t, std::uint32_t> page_size(const UnitPage& page, HeadCache& cache) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dims;
  if (page.in_archive) {
    if (!library::is_zip_archive(page.file.native())) return {0, 0};
    // Each look starts again from the first byte. A head shorter than the look means the entry has
    // been seen whole, so a longer look cannot help: an entry of 10000 bytes without a readable
    // header stops after the second look.
    for (std::uint64_t look : kLooks) {
      auto head = cache.head(page, look);
      if (head) dims = library::image_dims(*head);
      if (dims || !head || head->size() < look) break;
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
  HeadCache cache;
  const std::string series_text = series.native();
  for (std::size_t id = 0; id < unit->pages.size(); ++id) {
    const UnitPage& p = unit->pages[id];
    EditPageInfo e;
    e.id = id;
    // A position among the chosen chapters, not in the series: with chapters 3 and 5 chosen, a
    // page of chapter 5 gets `chapter` 1 and `chapterIndex` 5.
    e.chapter = static_cast<std::uint64_t>(std::find(unit->chapters.begin(), unit->chapters.end(), p.chapter) -
                                           unit->chapters.begin());
    e.chapterIndex = p.chapter;
    e.pageIndex = p.page;
    std::tie(e.width, e.height) = page_size(p, cache);
    auto last = std::string(last_component(p.name));
    e.name = last.empty() || !library::is_valid_utf8(last) ? "page" : last;
    const std::string url = library::reader_asset_url(series_text, p.chapter, p.page);
    // Both addresses carry the signature, so they change along with it and an image cached under
    // the old address is not shown again.
    e.thumb = url + "&tp=1&v=" + info.sig;
    e.src = url + "&v=" + info.sig;
    info.pages.push_back(std::move(e));
  }
  return info;
}

}  // namespace varnel::page_edit
