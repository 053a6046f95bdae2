// How page entries and ComicInfo.xml look in every archive the page editor
// writes: pages from bytes stored uncompressed, dated 1980-01-01 00:00:00,
// without permission bits; ComicInfo.xml deflated with its page count set.
// Pure helpers plus one call into the shared ZIP writer. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "library/archive/zip_writer.h"
#include "shell/result.h"

namespace varnel::page_edit {

// Adds `bytes` as one stored entry; `written` runs once it is in the file.
Result<void> write_stored(library::archive::ZipWriter& zip, std::string_view name, std::string bytes,
                          library::archive::ZipWriter::Written written = {});

// The last component is "comicinfo.xml" in any letter case.
bool is_comicinfo(std::string_view name);

// The text without its <Pages> list and with <PageCount> set to `count`
// (inserted before the last </ComicInfo> when it has none).
std::string update_comicinfo(std::string text, std::uint64_t count);

// The last component, lower-cased, is an image name beginning with "cover",
// or is longer than 10 bytes and begins with "!0000_cover".
bool is_cover_entry(std::string_view name);

}  // namespace varnel::page_edit
