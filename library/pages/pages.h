// Page locations: a chapter turned into its ordered pages, and the bytes of
// one page.
//
// Pages are ordered by file name or full entry name compared as bytes (no
// natural order, no case folding). Nothing is cached here: every call lists
// again, and every ZIP read reopens the archive. Other archive formats go
// through the extraction cache (archive_cache.h): the first three pages are
// streamed from the archive, later ones come from the one-time extraction.
// Nothing fails with a message: unreadable things give an empty list or no
// page. Any thread.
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
  std::string name;   // display name: the last path component, else "page"
  std::string bytes;
};

struct ChapterPage {
  std::string name;
  std::string bytes;
  std::size_t count;  // pages in the chapter
};

std::vector<PageLoc> chapter_page_locs(const Chapter& chapter);
std::optional<PageBytes> read_page_loc(const Chapter& chapter, const PageLoc& loc);
// The page at min(index, last); none without pages or when it cannot be read.
std::optional<ChapterPage> chapter_page(const Chapter& chapter, std::size_t index);

// Width and height from the image header only: for files the decoder is
// chosen by the extension, for archive pages by the leading bytes.
std::optional<std::pair<std::uint32_t, std::uint32_t>> page_dims(const Chapter& chapter, const PageLoc& loc);
// The same from the leading bytes of an image (the whole file or only its
// start), the format told by content; AVIF included.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dims(std::string_view bytes);

}  // namespace varnel::library
