// Page locations: a chapter turned into its ordered pages, and the bytes of
// one page.
//
// Pages are ordered by file name or full entry name compared as bytes (no
// natural order, no case folding). A folder is listed on every call; ZIP
// reads, counts and sizes go through the open-archive cache
// (open_archives.h), which holds an archive open between them, while
// chapter_page_locs reads a ZIP's directory afresh. Other archive formats go
// through the extraction cache (archive_cache.h): the first three pages are
// streamed from the archive, later ones come from the one-time extraction.
// Nothing fails with a message: unreadable things give an empty list or no
// page, and the reason where the caller asks for it. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "library/model/chapters.h"
#include "library/pages/archive.h"

namespace varnel::library {

struct PageFile {
  std::filesystem::path path;
};
struct PageZip {
  std::size_t index;  // position in the central directory
  std::string name;   // full entry name
};
struct PageOther {
  std::string name;  // full entry name
};
using PageLoc = std::variant<PageFile, PageZip, PageOther>;

struct PageBytes {
  std::string name;  // display name: the last path component, else "page"
  std::string bytes;
};

struct ChapterPage {
  std::string name;
  std::string bytes;
  std::size_t count;  // pages in the chapter
};

std::vector<PageLoc> chapter_page_locs(const Chapter& chapter);
// chapter_page_locs(chapter).size(), a ZIP counted through the cache so
// that reading a page next reuses its opening.
std::size_t chapter_page_count(const Chapter& chapter);
// `why`, when given, gets the reason of a failure.
std::optional<PageBytes> read_page_loc(const Chapter& chapter, const PageLoc& loc, archive::ReadFailure* why = nullptr);
// The page at min(index, last); none without pages or when it cannot be read.
std::optional<ChapterPage> chapter_page(const Chapter& chapter, std::size_t index, archive::ReadFailure* why = nullptr);

// Width and height from the image header only, read without the image
// library: a file's bytes must be the format its extension names, archive
// pages are told by their leading bytes.
std::optional<std::pair<std::uint32_t, std::uint32_t>> page_dims(const Chapter& chapter, const PageLoc& loc);
// The same from the leading bytes of an image (the whole file or only its
// start), the format told by content; AVIF included.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dims(std::string_view bytes);

}  // namespace varnel::library
