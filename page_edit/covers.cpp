/*
 * Checks, previews and installs covers for volumes that are a single CBZ file. Image bytes from
 * disk or the network are decoded once before use, so a file that merely has an image name is
 * refused. Installing runs in a strict order: record old positions, back up, write a temporary,
 * rename it over the volume, then list again and derive the maps. Those maps go to the caller and,
 * reversed, into the backup's manifest for undo.
 */
#include "page_edit/covers.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "base/base64.h"
#include "library/archive/run_journal.h"
#include "library/image/image_sniff.h"
#include "library/model/chapter_cache.h"
#include "library/model/chapters.h"
#include "library/model/names.h"
#include "library/pages/page_epoch.h"
#include "library/reader/covers.h"
#include "library/reader/reader_scheme.h"
#include "library/thumbs/thumb_image.h"
#include "library/util/path_text.h"
#include "page_edit/archive_entries.h"
#include "page_edit/cover_archive.h"
#include "page_edit/cover_fetch.h"

namespace varnel::page_edit {

namespace fs = std::filesystem;
using library::path_text;

namespace {

constexpr const char* kUnreadable = "That file isn't an image Varnel can read (JPEG, PNG, WebP, GIF or BMP).";

// The image decoded to check it, fitted into `box` (JPEGs shrink while decoding).
Result<std::string> rendered(std::string_view bytes, library::thumbs::Size box, int quality) {
  // Sniffing comes first so that only the formats named in kUnreadable reach the decoder.
  if (!library::sniff_image(bytes)) return fail(kUnreadable);
  auto jpeg = library::thumbs::render_jpeg(bytes, box, quality);
  if (!jpeg) return fail(kUnreadable);
  return *jpeg;
}

// Collects the names of the cover entries and, when `images` is not null, adds the number of image
// entries to it, covers included. The caller must set the counter to zero first. Folders, links
// and entries without a readable name are skipped.
std::vector<std::string> cover_entries(const library::archive::ZipReader& zip, std::uint64_t* images) {
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < zip.count(); ++i) {
    auto name = zip.name(i);
    if (!name || zip.is_folder_or_link(i)) continue;
    if (library::is_image_name(*name) && images) ++*images;
    if (is_cover_entry(*name)) out.push_back(*name);
  }
  return out;
}

}  // namespace

ojson to_json(const VolumeCoverInfo& info) {
  ojson j = ojson::object();
  j["editable"] = info.editable;
  j["reason"] = info.reason;
  j["hasCover"] = info.hasCover;
  j["current"] = info.current;
  return j;
}

// Succeeds only for a unit whose pages all lie in one ZIP archive. The checks go from general to
// specific, so the user gets the first reason that applies; cover_info_impl shows that text as its
// reason.
Result<fs::path> cover_target(const std::vector<UnitPage>& pages) {
  const auto files = unique_files(pages);
  if (files.size() != 1) return fail("This card spans several files. Covers go into a volume that is one .cbz.");
  const auto& [file, in_archive] = files.front();
  if (!in_archive) return fail("This volume is a folder of images. Covers go into .cbz volumes.");
  if (!library::is_zip_archive(path_text(file)))
    return fail("Covers go into .cbz volumes. Edit this volume's pages once to convert it to CBZ, then add the cover.");
  return file;
}

Result<std::string> cover_image_ext(std::string_view bytes) {
  // The small box keeps this cheap: the picture is thrown away and only the success of decoding
  // counts.
  auto checked = rendered(bytes, {64, 64}, 75);
  if (!checked) return fail(checked.error());
  // The dereference can't fail, because rendered has already sniffed these same bytes. The
  // extension thus follows the content, so a PNG named "a.jpg" gets "png".
  switch (*library::sniff_image(bytes)) {
    case library::ImageFormat::Jpeg:
      return std::string("jpg");
    case library::ImageFormat::Png:
      return std::string("png");
    case library::ImageFormat::Gif:
      return std::string("gif");
    case library::ImageFormat::Webp:
      return std::string("webp");
    case library::ImageFormat::Bmp:
      return std::string("bmp");
  }
  return fail(kUnreadable);
}

// The preview is a JPEG whatever the input format, at most 480 by 720, so the data URL stays small
// even for a large source image.
Result<std::string> cover_preview(std::string_view bytes) {
  auto jpeg = rendered(bytes, {480, 720}, 75);
  if (!jpeg) return fail(jpeg.error());
  return "data:image/jpeg;base64," + base::base64_encode(*jpeg);
}

Result<std::string> read_cover_file(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return fail(ec.message());
  // Checked before the buffer is allocated, so a huge file costs no memory.
  if (size > kMaxCoverBytes) return fail("That image is over 40 MB, too big for a cover.");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::error_code(errno, std::generic_category()).message());
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // If the file shrank after its size was read, this drops the unread tail of zero bytes.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // The file may have grown since the size was read: one byte more says so.
  if (in && in.peek() != std::char_traits<char>::eof()) return fail("That image is over 40 MB, too big for a cover.");
  return bytes;
}

// A unit that can't take a cover is still a successful answer, with editable false and the reason
// filled in. Only a unit that can't be collected or an archive that can't be opened is an error.
Result<VolumeCoverInfo> cover_info_impl(const fs::path& series, const std::vector<std::uint64_t>& indices) {
  auto unit = collect_unit(series, indices);
  if (!unit) return fail(unit.error());
  VolumeCoverInfo info;
  const auto& first = unit->pages.front();
  // The signature is part of the URL, so the address changes with it and a picture cached under
  // the old address isn't shown again.
  info.current =
      library::reader_asset_url(path_text(series), first.chapter, first.page) + "&tp=1&v=" + unit_sig(unit->pages);
  auto target = cover_target(unit->pages);
  if (!target) {
    info.reason = target.error();
    return info;
  }
  ZipCache cache;
  auto zip = open_zip(*target, cache);
  if (!zip) return fail(zip.error());
  info.editable = true;
  info.hasCover = !cover_entries(**zip, nullptr).empty();
  return info;
}

Result<PageEditResult> set_cover_impl(const fs::path& series, const std::vector<std::uint64_t>& indices,
                                      const std::string& image, const std::string& tag, const std::string& title) {
  auto unit = collect_unit(series, indices);
  if (!unit) return fail(unit.error());
  auto target = cover_target(unit->pages);
  if (!target) return fail(target.error());
  auto ext = cover_image_ext(image);
  if (!ext) return fail(ext.error());
  const fs::path archive = *target;
  const std::string cover_name = "!0000_cover_" + tag + "." + *ext;

  library::forget_chapters(series);
  // Old positions must be taken now, because once the volume is replaced they can no longer be
  // read from it.
  const auto before_list = library::list_chapters_impl(series, true);
  const auto before = zip_positions(before_list, archive);

  ZipCache cache;
  auto zip = open_zip(archive, cache);
  if (!zip) return fail(zip.error());
  std::uint64_t images = 0;
  const auto old_covers = cover_entries(**zip, &images);
  // The new cover adds one and the replaced ones go: 20 images with one old cover among them stay
  // 20, while 20 without a cover become 21. This is also the page count written to ComicInfo.xml.
  const std::uint64_t kept = images + 1 - old_covers.size();

  Manifest manifest;
  manifest.title = title;
  manifest.series_path = path_text(series);
  manifest.created = library::now_ms();
  manifest.kept = kept;
  manifest.deleted = old_covers.size();
  // The backup is made before the temporary is written, so if it fails there is nothing to clean
  // up and the volume is unchanged.
  auto undo_id = backup({{archive, true}}, {archive}, {}, std::move(manifest));
  if (!undo_id) return fail(undo_id.error());
  auto backup_folder = backup_dir(*undo_id);

  CoverArchive out;
  // "Vol 1.cbz" becomes "Vol 1.cbz.part" in the same folder, so the later rename stays within one
  // file system. The journal is told of it before the file is created.
  out.temporary = fs::path(archive).replace_extension("cbz.part");
  library::archive::RunJournal journal("cover", fs::path(archive).parent_path());
  journal.part(out.temporary);
  out.replaces_volume = true;
  out.cover_name = cover_name;
  out.cover = image;
  out.leave_out = {old_covers.begin(), old_covers.end()};
  out.page_count = kept;
  auto written = write_cover_archive(out, **zip);
  // Emptied after the copy, which still reads the old volume, and before the rename over that
  // file, since an open handle can block the rename on Windows.
  cache.clear();
  if (written) written = replace_volume_file(out.temporary, archive);
  // Reached with the old volume still in place, as the rename is the last step that can fail. Both
  // the temporary and the now pointless backup are removed, and errors in doing so are ignored to
  // keep the first one.
  if (!written) {
    std::error_code ec;
    fs::remove(out.temporary, ec);
    if (backup_folder) fs::remove_all(*backup_folder, ec);
    return fail(written.error());
  }

  // From here the new volume is in place. The cached chapter list and covers describe the old
  // file, so they are dropped before the series is listed again.
  prune_backups();
  library::bump_epoch();
  library::forget_chapters(series);
  library::forget_series_covers(series);
  const auto after_list = library::list_chapters_impl(series, true);
  const auto after = zip_positions(after_list, archive);

  PageEditResult result;
  result.undoId = *undo_id;
  result.kept = kept;
  result.deleted = old_covers.size();
  result.changedFiles = 1;
  result.remap = cover_remap(before, after, out.leave_out, cover_name);
  // cover_remap returns entry-name order; sorting puts the rows in order of old chapter, then old
  // page.
  std::sort(result.remap.begin(), result.remap.end());
  // Chapters are matched by path and inner folder, not by index. A chapter without a counterpart
  // is left out of chapterMap, and if a key occurs twice the first index stays.
  std::map<std::pair<fs::path, std::optional<std::string>>, std::size_t> after_index;
  for (std::size_t j = 0; j < after_list.size(); ++j)
    after_index.emplace(std::pair{after_list[j].path, after_list[j].inner}, j);
  for (std::size_t i = 0; i < before_list.size(); ++i)
    if (auto it = after_index.find({before_list[i].path, before_list[i].inner}); it != after_index.end())
      result.chapterMap.push_back({i, it->second});

  if (backup_folder) {
    if (auto m = read_manifest(*backup_folder)) {
      m->unremap.clear();
      // Undo needs the opposite direction, so {0, 1, 0, 2} is stored as {0, 2, 0, 1}. It can only
      // be filled in now, because new positions are unknown when the backup is made. The cover is
      // already installed, so a failure to read or write the manifest doesn't fail the command.
      for (const auto& q : result.remap) m->unremap.push_back({q[2], q[3], q[0], q[1]});
      m->unchapter_map.clear();
      for (const auto& [i, j] : result.chapterMap) m->unchapter_map.push_back({j, i});
      (void)write_manifest(*backup_folder, *m);
    }
  }
  return result;
}

}  // namespace varnel::page_edit
