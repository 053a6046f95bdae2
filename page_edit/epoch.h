// The page-edit epoch: milliseconds since 1970 of the last page edit, cover
// change or undo; 0 until init() loads the stored value. Page URLs and the
// translation caches include it so edited pages are never served stale.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace varnel::page_edit {

extern std::atomic<std::uint64_t> EDIT_EPOCH;

// Sets the store root to CACHE/page-edits and loads EDIT_EPOCH from its
// "epoch" file (missing or unreadable: stays 0).
void init(const std::filesystem::path& cache_dir);

// The store root; empty before init().
std::filesystem::path store_root();

// Sets EDIT_EPOCH to now and writes it to the epoch file (atomically).
void bump_epoch();

}  // namespace varnel::page_edit
