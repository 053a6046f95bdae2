// The cover change of a CBZ volume: the rewrite that puts the new cover
// first, the rename over the volume, and where every old page position
// goes afterwards. Blocking, one thread; nothing of the volume changes
// before replace_volume_file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/pages/archive.h"
#include "shell/result.h"

namespace varnel::page_edit {

struct CoverArchive {
  std::filesystem::path temporary;  // the volume with the extension "cbz.part"
  std::string cover_name;           // "!0000_cover_{tag}.{ext}"
  std::string cover;                // the image bytes
  std::set<std::string> leave_out;  // earlier cover entries of the volume
  std::uint64_t page_count = 0;     // for ComicInfo.xml
  bool replaces_volume = false;     // renamed over the volume once written
};

// Writes the cover stored and first, then every entry of `volume` in
// directory order except those left out: ComicInfo.xml deflated with its
// page count set (kept byte for byte when it is not UTF-8), the rest
// copied raw. Fails with the system's or the ZIP writer's text; the partly
// written temporary stays for the caller to remove.
Result<void> write_cover_archive(const CoverArchive& in, const library::archive::ZipReader& volume);

// Renames `temporary` over `volume`; fails with the system's text.
Result<void> replace_volume_file(const std::filesystem::path& temporary, const std::filesystem::path& volume);

using Positions = std::map<std::string, std::pair<std::size_t, std::size_t>>;

// [old chapter, old page, new chapter, new page] for every old entry that
// has a new position; a left-out cover's position goes to the new cover.
// In the old map's order.
std::vector<std::array<std::uint64_t, 4>> cover_remap(const Positions& before, const Positions& after,
                                                      const std::set<std::string>& left_out,
                                                      std::string_view cover_name);

}  // namespace varnel::page_edit
