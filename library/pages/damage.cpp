/*
 * Words a one-line report for a ZIP chapter whose directory ZipReader cannot open. chapter_damage
 * lets only archive chapters through, zip_damage walks the entries front to back and counts the
 * pages that still unpack, and damage_line puts the file name in front.
 */
#include "library/pages/damage.h"

#include "base/utf8.h"
#include "library/model/names.h"
#include "library/pages/archive.h"

namespace varnel::library {
namespace fs = std::filesystem;

std::optional<std::string> zip_damage(const fs::path& path) {
  if (!is_zip_archive(path.native())) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // An archive that opens here ends the check, so the slow walk runs for broken ones only.
  if (archive::ZipReader::open(path)) return std::nullopt;
  std::size_t read = 0;
  bool cut = false;
  std::string stopped_at;
  if (auto stream = archive::open_stream(path, ArchiveKind::Zip)) {
    for (;;) {
      auto step = stream->next();
      if (step == archive::EntryStream::Step::End) break;
      if (step == archive::EntryStream::Step::Error) {
        cut = true;
        break;
      }
      if (!stream->is_file() || !is_page_entry(stream->name())) continue;
      if (!stream->read()) {
        cut = true;
        // Set only when a page's own data fails. It stays empty when next() fails, which picks the
        // wording "the rest is lost".
        stopped_at = base::lossy_utf8(stream->name());
        break;
      }
      ++read;
    }
  } else {
    cut = true;
  }
  std::string text = "no readable ZIP directory; ";
  if (read == 0) return text + "no page could be read";
  text += std::to_string(read) + (read == 1 ? " page" : " pages") + " could be read";
  // Two pages read and p3.jpg failing give "2 pages could be read, p3.jpg and the rest are lost".
  if (cut) text += stopped_at.empty() ? ", the rest is lost" : ", " + stopped_at + " and the rest are lost";
  return text;
}

std::string damage_line(const fs::path& file, const std::string& what) {
  std::string name = file.filename().native();
  return (name.empty() ? std::string("archive") : base::lossy_utf8(name)) + ": " + what;
}

std::optional<std::string> chapter_damage(const Chapter& chapter) {
  if (chapter.kind != ChapterKind::Archive) return std::nullopt;
  auto what = zip_damage(chapter.path);
  if (!what) return std::nullopt;
  return damage_line(chapter.path, *what);
}

}  // namespace varnel::library
