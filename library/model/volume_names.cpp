/*
 * Builds the names under which pages and covers are stored in a volume archive, with zero-padded
 * numbers so that text order is reading order.
 */
#include "library/model/volume_names.h"

#include <cstdio>

#include "library/model/names.h"

namespace varnel::library {

std::string volume_page_entry_name(unsigned chapter_position, unsigned page_number, std::string_view own_name,
                                   int chapter_width, int page_width) {
  char head[48];
  // Chapter 2, page 17 and "a.jpg" give "002_0017_a.jpg" at the default widths.
  std::snprintf(head, sizeof head, "%0*u_%0*u_", chapter_width, chapter_position, page_width, page_number);
  return std::string(head) + std::string(own_name.empty() ? "page" : own_name);
}

std::string cover_entry_name(std::string_view tag, std::string_view source_name) {
  // Keeps the extension's own case: only its presence is decided here.
  auto ext = library::ext_lower(source_name);
  if (!ext.empty()) {
    // Folders are cut off first: "art/Front.JPG" with the tag "x" gives "!0000_cover_x.JPG".
    auto slash = source_name.find_last_of('/');
    auto name = slash == std::string_view::npos ? source_name : source_name.substr(slash + 1);
    ext = std::string(name.substr(name.find_last_of('.') + 1));
  } else {
    ext = "jpg";
  }
  return std::string(kCoverEntryStem) + "_" + std::string(tag) + "." + ext;
}

}  // namespace varnel::library
