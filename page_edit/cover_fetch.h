// The page editor's cover download: only URLs under the cover-server
// prefix (sources/net/mangadex_endpoints.h), over HTTPS, redirects not
// followed, at most 40 MiB (reading stops one byte past it), User-Agent
// "Varnel/0.11.0" and 60 s for the whole request.
//
// LAST_COVER keeps the last image fetched, so a preview and the set that
// follows download it once. It is locked only to look up and to store,
// never across a download: two fetches may run at once and the later to
// finish owns the slot. Blocking; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "shell/result.h"

namespace varnel::page_edit {

inline constexpr std::uint64_t kMaxCoverBytes = 41943040;

// The image bytes, or "Covers are only fetched from MangaDex.", the client
// library's text, "Couldn't download the cover: {}" or "That image is over
// 40 MB, too big for a cover.".
Result<std::string> fetch_mangadex_cover(const std::string& url);

// Empties LAST_COVER, for tests only.
void clear_last_cover_ForTesting();

}  // namespace varnel::page_edit
