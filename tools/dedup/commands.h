#pragma once

namespace varnel::dedup {
// Attaches scan_series_duplicates, cancel_dedup, delete_duplicate_pages and
// dedup_page_image to the command table.
void register_commands();
}  // namespace varnel::dedup
