/*
 * Turns a chapter into sorted page locations and a location into bytes or a width and height. The
 * listing step fixes the kind of location: PageFile for folders, PageZip for archives whose ZIP
 * directory reads, PageOther for the remaining formats, and the readers branch on that kind.
 * chapter_page lists and reads in one go, under a single lease for a ZIP. The size functions look
 * at the leading bytes first and fetch more only when these do not hold the answer.
 */
#include "library/pages/pages.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/little_endian.h"
#include "library/image/image_sniff.h"
#include "library/image/page_decoders.h"
#include "library/model/names.h"
#include "library/pages/archive.h"
#include "library/pages/archive_cache.h"
#include "library/pages/open_archives.h"
#include "library/util/dir_entries.h"

namespace varnel::library {
namespace fs = std::filesystem;

namespace {

// "vol1/p01.jpg" gives "p01.jpg"; a name ending in a slash leaves nothing after it and gives
// "page".
std::string display_name(std::string_view full) {
  auto slash = full.rfind('/');
  std::string_view last = slash == std::string_view::npos ? full : full.substr(slash + 1);
  if (last.empty() || !is_valid_utf8(last)) return "page";
  return std::string(last);
}

// Reads the whole file or nothing, with the reason in `why`. The length comes from seeking to the
// end and is held against `max` before the buffer is allocated.
std::optional<std::string> read_file(const fs::path& path, std::uint64_t max, archive::ReadFailure* why = nullptr) {
  auto failed = [why](archive::ReadFailure f) -> std::optional<std::string> {
    if (why) *why = f;
    return std::nullopt;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return failed(archive::ReadFailure::Missing);
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size < 0) return failed(archive::ReadFailure::Missing);
  if (static_cast<std::uint64_t>(size) > max) return failed(archive::ReadFailure::TooLarge);
  in.seekg(0);
  std::string out(static_cast<std::size_t>(size), '\0');
  // Fewer bytes than measured, for instance because the file shrank meanwhile, counts as damaged;
  // a partial page is not returned.
  if (!in.read(out.data(), size)) return failed(archive::ReadFailure::Damaged);
  return out;
}

void set_failure(archive::ReadFailure* why, archive::ReadFailure f) {
  if (why) *why = f;
}

// Walks the archive from its start to the first entry of that name, so the cost grows with the
// entry's position. If that entry cannot be read the search ends; a later one of the same name is
// not tried.
std::optional<PageBytes> stream_entry(const fs::path& archive_path, const std::string& name) {
  auto kind = archive_format_for_path(archive_path.string());
  if (!kind) return std::nullopt;
  auto s = archive::open_stream(archive_path, *kind);
  if (!s) return std::nullopt;
  while (s->next() == archive::EntryStream::Step::Entry) {
    if (s->name() != name) continue;
    auto bytes = s->read();
    if (!bytes) return std::nullopt;
    return PageBytes{display_name(name), std::move(*bytes)};
  }
  return std::nullopt;
}

// Takes the listing by value because it moves the names out. Callers holding a lease pass its
// const entries, which are copied, so the cached listing stays whole.
std::vector<PageLoc> zip_page_locs(std::vector<archive::ZipFileEntry> files, const Chapter& chapter) {
  std::vector<PageZip> entries;
  for (auto& f : files) {
    if (!is_page_entry(f.name) ||
        !entry_in_chapter(f.name, chapter.inner, chapter.takes_root_entries, chapter.by_prefix))
      continue;
    entries.push_back(PageZip{static_cast<std::size_t>(f.index), std::move(f.name)});
  }
  // The stable sort keeps entries with equal names in directory order, so a page number means the
  // same entry on every call.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return {std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())};
}

// The index alone picks the entry, which keeps two entries of one name apart; the name only serves
// for display.
std::optional<PageBytes> read_zip_page(const archive::ZipReader& zip, const PageZip& z,
                                       archive::ReadFailure* why = nullptr) {
  auto bytes = zip.read(z.index, archive::MAX_ENTRY_BYTES, why);
  if (!bytes) return std::nullopt;
  return PageBytes{display_name(z.name), std::move(*bytes)};
}

// Pages of an archive that is not a ZIP.
std::vector<PageLoc> other_page_locs(const Chapter& chapter) {
  std::vector<PageLoc> out;
  // Inner chapters are served from ZIP listings alone; here they have no pages, and neither has a
  // file whose format the path does not tell.
  if (chapter.inner || !archive_format_for_path(chapter.path.string())) return out;
  auto names = archive_cache::image_names(chapter.path, chapter);
  for (const auto& n : *names) out.push_back(PageOther{n});
  return out;
}

}  // namespace

std::vector<PageLoc> chapter_page_locs(const Chapter& chapter) {
  std::vector<PageLoc> out;
  if (chapter.kind != ChapterKind::Archive) {
    // Names first and one path per page: chapter folders are listed by the
    // thousand during scans.
    std::vector<std::string> names;
    DirEntries dir(chapter.path);
    DirEntries::Entry e;
    while (dir.next(e)) {
      // The name tests run first, so is_file is asked only about entries that could be pages.
      if (!is_valid_utf8(e.name) || !is_page_entry(e.name)) continue;
      if (!dir.is_file(e)) continue;  // follows links to files
      names.emplace_back(e.name);
    }
    // Byte order puts "10.jpg" before "2.jpg".
    std::sort(names.begin(), names.end());
    out.reserve(names.size());
    for (const auto& n : names) out.push_back(PageFile{chapter.path / n});
    return out;
  }
  // The ZIP directory is tried whatever the file is called. Only when it does not read does the
  // path's format decide.
  if (auto files = archive::zip_file_entries(chapter.path)) return zip_page_locs(std::move(*files), chapter);
  return other_page_locs(chapter);
}

std::size_t chapter_page_count(const Chapter& chapter) {
  if (chapter.kind == ChapterKind::Archive)
    if (auto lease = open_archives::borrow(chapter.path)) return zip_page_locs(lease->entries(), chapter).size();
  return chapter_page_locs(chapter).size();
}

// For a PageZip the index must come from a listing of the same archive state: the entry is fetched
// by position, and its name is not compared again.
std::optional<PageBytes> read_page_loc(const Chapter& chapter, const PageLoc& loc, archive::ReadFailure* why) {
  if (const auto* f = std::get_if<PageFile>(&loc)) {
    auto bytes = read_file(f->path, archive::MAX_ENTRY_BYTES, why);
    if (!bytes) return std::nullopt;
    std::string full = f->path.string();
    // The whole path is tested, not just the last part, so a well-named page below a folder with
    // an invalid name is also shown as "page".
    return PageBytes{is_valid_utf8(full) ? display_name(f->path.filename().string()) : "page", std::move(*bytes)};
  }
  if (const auto* z = std::get_if<PageZip>(&loc)) {
    auto lease = open_archives::borrow(chapter.path);
    if (!lease) {
      set_failure(why, archive::ReadFailure::Missing);
      return std::nullopt;
    }
    return read_zip_page(lease->zip(), *z, why);
  }
  const auto& o = std::get<PageOther>(loc);
  auto names = archive_cache::image_names(chapter.path, chapter);
  auto it = std::find(names->begin(), names->end(), o.name);
  if (it != names->end()) {
    auto i = static_cast<std::size_t>(it - names->begin());
    // Positions 0 to 2 skip the extraction and are streamed, so opening a chapter does not wait
    // for all of it to be unpacked. Position 3, the fourth page, is the first looked up in the
    // extracted folder.
    if (i >= 3) {
      if (auto dir = archive_cache::extracted_dir(chapter.path, names, chapter)) {
        // No reason is asked for, since a missing extracted file is not final: control falls
        // through to streaming from the archive.
        if (auto bytes = read_file(*dir / archive_cache::file_name(i, o.name), archive::MAX_ENTRY_BYTES))
          return PageBytes{display_name(o.name), std::move(*bytes)};
      }
    }
  }
  auto page = stream_entry(chapter.path, o.name);
  // stream_entry gives no reason of its own, so every failure on this path is reported as damaged.
  if (!page) set_failure(why, archive::ReadFailure::Damaged);
  return page;
}

std::optional<ChapterPage> chapter_page(const Chapter& chapter, std::size_t index, archive::ReadFailure* why) {
  // A ZIP chapter is listed and read through the opening the page count
  // before it left in the cache.
  std::vector<PageLoc> locs;
  if (chapter.kind == ChapterKind::Archive) {
    if (auto lease = open_archives::borrow(chapter.path)) {
      locs = zip_page_locs(lease->entries(), chapter);
      if (locs.empty()) {
        set_failure(why, archive::ReadFailure::NoPages);
        return std::nullopt;
      }
      // An index past the end gives the last page: 99 in a chapter of 12 reads position 11. The
      // empty check above must come first, or size() - 1 would wrap around. zip_page_locs builds
      // nothing but PageZip, so std::get cannot throw.
      auto page = read_zip_page(lease->zip(), std::get<PageZip>(locs[std::min(index, locs.size() - 1)]), why);
      if (!page) return std::nullopt;
      return ChapterPage{std::move(page->name), std::move(page->bytes), locs.size()};
    }
    // Borrowing has already failed, so the ZIP directory is not tried a second time.
    locs = other_page_locs(chapter);
  } else {
    locs = chapter_page_locs(chapter);
  }
  if (locs.empty()) {
    set_failure(why, archive::ReadFailure::NoPages);
    return std::nullopt;
  }
  auto page = read_page_loc(chapter, locs[std::min(index, locs.size() - 1)], why);
  if (!page) return std::nullopt;
  return ChapterPage{std::move(page->name), std::move(page->bytes), locs.size()};
}

// ---- dimensions ----

namespace {

using Dims = std::pair<std::uint32_t, std::uint32_t>;

// Enough for the header of a JPEG with its EXIF block, or of any PNG, GIF,
// WebP, BMP or AVIF.
constexpr std::uint64_t kHeaderPrefix = 64 << 10;

// The caller must have checked that at + 1 is inside the view. The casts to unsigned char stop
// bytes from 0x80 up being sign-extended: 0x01 0x90 gives 400.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(b[at])} << 8 | static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

std::optional<Dims> bmp_dims(std::string_view head) {
  // 26 bytes reach to the end of the height field, at offsets 22 to 25, the farthest one read
  // below.
  if (head.size() < 26 || head[0] != 'B' || head[1] != 'M') return std::nullopt;
  auto le32 = [&](std::size_t o) { return base::le32(head.data() + o); };
  auto le16 = [&](std::size_t o) { return std::uint32_t{base::le16(head.data() + o)}; };
  std::uint32_t hsize = le32(14);
  // The 12-byte header stores 16-bit sizes; headers of 40 bytes and more store signed 32-bit ones.
  if (hsize == 12) return std::pair{le16(18), le16(20)};
  if (hsize < 40) return std::nullopt;
  auto w = static_cast<std::int32_t>(le32(18));
  auto h = static_cast<std::int32_t>(le32(22));
  // A negative height means rows stored top to bottom, so -600 is returned as 600. INT32_MIN is
  // refused because negating it would overflow.
  if (w <= 0 || h == 0 || h == INT32_MIN) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
}

// The size in the first start-of-frame segment; none when the scan or the
// end comes first, or the bytes end before it.
std::optional<Dims> jpeg_dims(std::string_view b) {
  // Skips the two-byte start marker; image_dims calls this only for bytes already recognised as
  // JPEG.
  std::size_t i = 2;
  while (i < b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) {  // stray bytes between segments
      ++i;
      continue;
    }
    while (i < b.size() && static_cast<unsigned char>(b[i]) == 0xFF) ++i;  // fill bytes
    if (i >= b.size()) break;
    const unsigned m = static_cast<unsigned char>(b[i++]);
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // markers without a length
    // After the end marker or the start of scan no frame header is looked for. The last test makes
    // sure that both length bytes are there.
    if (m == 0xD9 || m == 0xDA || i + 2 > b.size()) break;
    const std::size_t len = be16(b, i);
    // The length counts its own two bytes, so a smaller value is invalid and would not carry the
    // walk past the field.
    if (len < 2) break;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditioning).
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      // Length, precision, height and width take 2 + 1 + 2 + 2 = 7 bytes. For 00 11 08 04 B0 03 20
      // the height is 1200 and the width 800; the height comes first in the file.
      if (len < 7 || i + 7 > b.size()) break;
      const std::uint32_t h = be16(b, i + 3), w = be16(b, i + 5);
      if (w == 0 || h == 0) break;
      return Dims{w, h};
    }
    // i stands on the length field, so adding len lands on the next marker. A length running past
    // the data ends the loop without a size.
    i += len;
  }
  return std::nullopt;
}

std::optional<Dims> png_dims(std::string_view b) {
  // 8 signature bytes, 4 of length, 4 of chunk type and 8 of width and height make 24. IHDR has to
  // be the first chunk.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  const std::uint32_t w = be32(b, 16), h = be32(b, 20);
  // PNG limits both sides to 2^31 - 1.
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
  return Dims{w, h};
}

// The logical screen.
std::optional<Dims> gif_dims(std::string_view b) {
  // Six signature bytes, then two little-endian 16-bit sides.
  if (b.size() < 10) return std::nullopt;
  const std::uint32_t w = base::le16(b.data() + 6), h = base::le16(b.data() + 8);
  if (w == 0 || h == 0) return std::nullopt;
  return Dims{w, h};
}

std::optional<Dims> webp_dims(std::string_view b) {
  int w = 0, h = 0;
  if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &w, &h) || w <= 0 || h <= 0)
    return std::nullopt;
  return Dims{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// Expects a lower-case extension. Any other, AVIF among them, gives none, and page_dims then gives
// up on a folder page without opening it.
std::optional<ImageFormat> format_of_extension(const std::string& ext) {
  if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
  if (ext == "png") return ImageFormat::Png;
  if (ext == "webp") return ImageFormat::Webp;
  if (ext == "gif") return ImageFormat::Gif;
  if (ext == "bmp") return ImageFormat::Bmp;
  return std::nullopt;
}

}  // namespace

std::optional<Dims> page_dims(const Chapter& chapter, const PageLoc& loc) {
  if (const auto* f = std::get_if<PageFile>(&loc)) {
    auto want = format_of_extension(ext_lower(f->path.string()));
    if (!want) return std::nullopt;
    std::ifstream in(f->path, std::ios::binary);
    std::string head(kHeaderPrefix, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the prefix makes read() fail, but gcount still tells how much arrived. A
    // file that did not open leaves an empty head.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (sniff_image(head) != want) return std::nullopt;
    if (auto d = image_dims(head)) return d;
    // A head shorter than 65,536 bytes was already the whole file, so reading it again could not
    // help.
    if (head.size() < kHeaderPrefix) return std::nullopt;
    auto whole = read_file(f->path, archive::MAX_ENTRY_BYTES);
    return whole ? image_dims(*whole) : std::nullopt;
  }
  if (const auto* z = std::get_if<PageZip>(&loc)) {
    // The header alone, from the first bytes of the entry; the whole page
    // only where those do not hold it (a JPEG with a long preamble).
    auto lease = open_archives::borrow(chapter.path);
    // One lease covers both the head and the full read, so the archive is opened at most once.
    if (!lease) return std::nullopt;
    if (auto head = lease->zip().read_head(z->index, kHeaderPrefix))
      if (auto d = image_dims(*head)) return d;
    auto page = read_zip_page(lease->zip(), *z);
    if (!page) return std::nullopt;
    return image_dims(page->bytes);
  }
  // Only PageOther is left here. It has no way to read just a head, so the entire page is fetched
  // for its size.
  auto page = read_page_loc(chapter, loc);
  if (!page) return std::nullopt;
  return image_dims(page->bytes);
}

std::optional<Dims> image_dims(std::string_view bytes) {
  // Tested first because the switch below has no case for AVIF.
  if (looks_like_avif(bytes)) return avif_size(bytes);
  auto format = sniff_image(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::Jpeg:
      return jpeg_dims(bytes);
    case ImageFormat::Png:
      return png_dims(bytes);
    case ImageFormat::Gif:
      return gif_dims(bytes);
    case ImageFormat::Webp:
      return webp_dims(bytes);
    case ImageFormat::Bmp:
      return bmp_dims(bytes);
  }
  return std::nullopt;
}

}  // namespace varnel::library
