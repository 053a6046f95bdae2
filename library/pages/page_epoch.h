// The page-change stamp, and the page-edit store's folder it is kept in.
//
// EDIT_EPOCH is milliseconds since 1970 of the last page edit, cover change
// or undo; 0 until init_page_epoch() loads the stored value. Page URLs and the
// recognition and translation caches include it, so nothing cached before
// an edit is shown after it. Any thread reads it without a lock (relaxed
// loads; every write is one whole store). The store root is set once per
// process, by the first init_page_epoch(), and never changes afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/result.h"

namespace varnel::library {

extern std::atomic<std::uint64_t> EDIT_EPOCH;

// EDIT_EPOCH as reader URLs carry it.
inline std::uint64_t page_epoch() { return EDIT_EPOCH.load(std::memory_order_relaxed); }

// Loads EDIT_EPOCH from CACHE/page-edits/epoch (0 when missing or not a
// number), then sets the store root to CACHE/page-edits unless an earlier
// call set it. Creates nothing on disk; never fails.
void init_page_epoch(const std::filesystem::path& cache_dir);

// An optional single "+", then decimal digits fitting 64 bits; none for
// anything else (backup folder names are read this way too).
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// The epoch file's text: white space trimmed, then parse_decimal; 0 when
// that gives none.
std::uint64_t parse_epoch(std::string_view text);

// Milliseconds since 1970 by the system clock; 0 before 1970.
std::uint64_t now_ms();

// The store root; empty before init_page_epoch().
std::filesystem::path page_edit_store_root();
// The store root, or "Page editor isn't ready" before init_page_epoch().
Result<std::filesystem::path> page_edit_root();

// Sets EDIT_EPOCH to now_ms() and, once the store is set, writes it to the
// epoch file (through a temporary and a rename; failures are ignored).
void bump_epoch();

// Replaces the store root (none unsets it), for tests only.
void set_page_edit_root_for_testing(std::optional<std::filesystem::path> root);

}  // namespace varnel::library
