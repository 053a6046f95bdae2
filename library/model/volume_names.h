// Entry names inside the volume archives the organizer writes.
//
// Pages are top-level entries "{:03}_{:04}_{name}": the chapter's 1-based
// position in the volume, the page's 1-based position in the whole volume
// and the page's own file name. The chapter listing divides a volume back
// into its chapters by the part up to the first "_" (library
// has_volume_page_shape), so every name made here has that shape. A baked
// cover is "!0000_cover_{tag}.{ext}", which sorts before every page. Pure.
#pragma once

#include <string>
#include <string_view>

namespace varnel::library {

inline constexpr std::string_view kCoverEntryStem = "!0000_cover";

// `own_name` is the page's last path component ("page" when empty). The
// numbers are padded to the widths given (at least 3 and 4 digits); a
// volume past 999 chapters or 9999 pages passes wider ones so that its
// names still sort in reading order.
std::string volume_page_entry_name(unsigned chapter_position, unsigned page_number, std::string_view own_name,
                                   int chapter_width = 3, int page_width = 4);

// The extension comes from `source_name` ("jpg" when it has none).
std::string cover_entry_name(std::string_view tag, std::string_view source_name);

}  // namespace varnel::library
