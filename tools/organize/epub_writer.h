// The EPUB volume writer: an EPUB 3 book in which every page image is its
// own XHTML page, with a table of contents listing every page.
//
// Entries: "mimetype" (stored, first), "META-INF/", the container, the
// "OEBPS/images/" and "OEBPS/pages/" folders, each page's image and page
// document, "OEBPS/nav.xhtml" and "OEBPS/content.opf"; all but "mimetype"
// deflated. Every text comes from fixed templates, and the package carries a
// fixed modification date, so the same pages and title give the same bytes.
// Each image is read just before it is written. Progress: 30 + 60 n div N
// after page n, then 99. Runs on the caller's (blocking) thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "tools/organize/volume_pages.h"

namespace varnel::organize {

// The modification date every book carries.
inline constexpr std::string_view kEpubModified = "1980-01-01T00:00:00Z";

// Writes `path` (created or truncated) and gives it back as text. Fails
// with the system's, the ZIP writer's or the page reader's message; a partly
// written file stays for the caller to remove.
// `threads`: at most that many entries deflated at once (0: the ZIP
// writer's own choice).
Result<std::string> write_epub(const std::filesystem::path& path, std::string_view title, const VolumePages& pages,
                               const PercentFn& progress, unsigned threads = 0);

// "&", then "<", ">" and the double quote as entities; apostrophes stay.
std::string escape_xml(std::string_view text);

}  // namespace varnel::organize
