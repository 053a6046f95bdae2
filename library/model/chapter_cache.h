// The reader's chapter lists: list_chapters_impl(series, true), shared and
// kept for up to 30 seconds while the series folder's change signature
// (dir_stat) is unchanged.
//
// A hit costs one directory read for the signature and one map lookup. A
// miss lists the series with only one thread per path at a time: a second
// caller for the same path WAITS on that path's listing lock and then takes
// the first caller's result; different paths list in parallel. At most 32
// series are kept, the oldest insertion evicted first. The signature stored
// is the one read before listing, so a folder that changes while it is
// listed is listed again by the next caller. A miss reads again only the
// chapter folders whose own stat, taken for the signature, moved since they
// were read within those 30 seconds (see recall_plain_folder). Never fails:
// a missing folder gives an empty list, cached like any other. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "library/model/chapters.h"

namespace varnel::library {

using ChapterList = std::shared_ptr<const std::vector<Chapter>>;

ChapterList list_chapters_cached(const std::filesystem::path& series);

// The same from a listing of the series folder the caller already made: its
// entries give the signature and the listing's first level, so a miss reads
// the series folder once.
class FolderListing;
ChapterList list_chapters_cached(const FolderListing& series);

// Sub-folders of a series seen holding only files (no folder, no link),
// remembered with their own stat for as long as a cached list lives, so a
// series listed again need not read those of its chapter folders that the
// signature's stats show unchanged. A folder changed within two seconds of
// being read is not remembered: its times may not move for a change made in
// the same clock tick. Listings made for the cache use this; scans do not.
// `entry` indexes series.entries(); a recall needs series.stat() taken.
bool recall_plain_folder(const FolderListing& series, std::size_t entry, bool& has_entries);
void remember_plain_folder(const FolderListing& series, std::size_t entry, bool has_entries);

// Drops the cached list of `series`, for a tool that just changed its files
// within the signature's one-second resolution.
void forget_chapters(const std::filesystem::path& series);

// Hooks for tests: replacement clocks (empty restores the real ones), the
// number of listings made so far and of sub-folders recalled, a function
// run inside every listing, and emptying the cache.
namespace chapter_cache_testing {
void set_clock(std::function<std::chrono::steady_clock::time_point()> now);
void set_wall_clock(std::function<std::chrono::system_clock::time_point()> now);
std::uint64_t recalled();
std::uint64_t listings();
void set_listing_hook(std::function<void()> hook);
void clear();
}  // namespace chapter_cache_testing

}  // namespace varnel::library
