// Covers and page previews: the thumbnail URLs the interface shows, the
// `reader` scheme's answers to them, and cover priming.
//
// A chapter thumbnail URL is the page URL of page 0 of a chapter with
// "&t=" and THUMB_VERSION appended; the scheme answers it with the first
// page of chapter min(c, last) in a 360 × 540 box. A page thumbnail URL
// ("&tp=1&v=…", written by the page editor) answers page pg of chapter c in
// 240 × 360, or 404 when c is past the last chapter. Keys carry the series
// folder's change signature (chapter thumbnails) or the caller's version
// text (page thumbnails), so a changed series gets a new cache file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/dir_stat.h"
#include "library/reader/reader_scheme.h"

namespace varnel::library {

// "chapter|v{THUMB_VERSION}|{path}|{c}|{mtime}|{entries}|{stamp}".
std::string chapter_thumb_key(std::string_view path, std::uint64_t chapter, DirStat stat);
// "page|{path}|{c}|{pg}|{v}".
std::string page_thumb_key(std::string_view path, std::uint64_t chapter, std::uint64_t page, std::string_view v);

// The chapter thumbnail URL of `chapter` of the series folder. No disk
// access; the main thread may call it.
std::string chapter_thumb_url(const std::string& series_path, std::uint64_t chapter);
std::vector<std::string> series_thumb_urls(const std::vector<std::string>& paths);
std::vector<std::string> chapter_thumb_urls(const std::string& path, const std::vector<std::uint64_t>& indices);

// The scheme's answer to a thumbnail request (q.tp or q.t on) for the
// decoded series folder `path`, which the caller has found to be a folder.
SchemeResponse thumbnail_response(const std::string& path, const ReaderQuery& q);

// Renders and stores the series cover (the chapter 0 thumbnail), unless it
// is cached already; a path that is not a folder is left alone.
void prime_series_cover(const std::filesystem::path& series);

// Drops the series' cached chapter thumbnails under its current signature:
// after pages change within one second of the last change, a folder's
// signature can read as it did, so its old thumbnails would be shown again.
void forget_series_covers(const std::filesystem::path& series);

// prime_series_cover for every path on a pool of its own, each after
// yielding to a file being opened from the system. Swallows every failure.
void prime_series_covers(const std::vector<std::string>& paths);

}  // namespace varnel::library
