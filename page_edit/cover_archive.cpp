/*
 * Rebuilds a volume with a new cover in front and works out where its old pages went. The caller
 * first lets write_cover_archive fill the temporary, then renames it over the volume, and calls
 * cover_remap with positions taken before and after that rename. Each step returns its error at
 * once and leaves cleanup to the caller.
 */
#include "page_edit/cover_archive.h"

#include <system_error>

#include "base/utf8.h"
#include "library/archive/zip_writer.h"
#include "page_edit/archive_entries.h"

namespace varnel::page_edit {
namespace fs = std::filesystem;

Result<void> write_cover_archive(const CoverArchive& in, const library::archive::ZipReader& volume) {
  auto writer = library::archive::ZipWriter::create(in.temporary, in.replaces_volume);
  if (!writer) return fail(writer.error());
  library::archive::ZipWriter& zip = **writer;
  if (auto added = write_stored(zip, in.cover_name, in.cover); !added) return added;
  for (std::uint64_t i = 0, n = volume.count(); i < n; ++i) {
    auto name = volume.name(i);
    if (!name) return fail("Can't read the entry list of the volume");
    // Compared by full entry name, so an old cover that has the same name as the new one is
    // dropped too and the name isn't written twice.
    if (in.leave_out.count(*name)) continue;
    Result<void> added = {};
    if (is_comicinfo(*name)) {
      auto bytes = volume.read(i);
      if (!bytes) return fail("Can't read " + *name);
      std::string text =
          base::is_valid_utf8(*bytes) ? update_comicinfo(std::move(*bytes), in.page_count) : std::move(*bytes);
      added = zip.add_bytes(*name, std::move(text), true);
    } else {
      // Copied without unpacking, so page data isn't recompressed.
      added = zip.add_raw(*name, volume, i);
    }
    if (!added) return added;
  }
  return zip.finish();
}

Result<void> replace_volume_file(const fs::path& temporary, const fs::path& volume) {
  std::error_code ec;
  fs::rename(temporary, volume, ec);
  if (ec) return fail(ec.message());
  return {};
}

// With an old cover at (0, 0) and "001.jpg" at (0, 1), a replaced cover gives {0, 0, 0, 0} and {0,
// 1, 0, 1}. Several left-out covers all lead to the one new cover, and an entry with no new
// position is skipped.
std::vector<std::array<std::uint64_t, 4>> cover_remap(const Positions& before, const Positions& after,
                                                      const std::set<std::string>& left_out,
                                                      std::string_view cover_name) {
  std::vector<std::array<std::uint64_t, 4>> out;
  for (const auto& [name, old_at] : before) {
    auto now = after.find(left_out.count(name) ? std::string(cover_name) : name);
    if (now == after.end()) continue;
    out.push_back({old_at.first, old_at.second, now->second.first, now->second.second});
  }
  return out;
}

}  // namespace varnel::page_edit
