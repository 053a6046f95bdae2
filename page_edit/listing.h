// What the pages screen and the editor list: a series' editable units (one
// per archive or folder, with every chapter stored in it) and one unit's
// pages with their sizes, addresses and the signature an edit must send
// back. Sizes come from image headers only: at most 256 KiB of a ZIP entry
// is decompressed, each archive is opened once per call, and RAR/7z pages
// are not measured. Blocking worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "page_edit/store.h"
#include "page_edit/unit.h"
#include "shell/result.h"

namespace varnel::page_edit {

struct PageEditUnit {
  std::string label;
  std::vector<std::uint64_t> indices;
  std::string thumb;
  bool convert = false;
};
ojson to_json(const PageEditUnit& u);

struct EditPageInfo {
  std::uint64_t id = 0;
  std::uint64_t chapter = 0;  // position in `chapters` of PageEditInfo
  std::uint64_t chapterIndex = 0;
  std::uint64_t pageIndex = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string name;
  std::string thumb;
  std::string src;
};

// `chapters`, `chapterFiles` and `chapterIndices` hold one entry per chosen
// chapter, also for one without pages, so a page's `chapter` indexes all
// three alike.
struct PageEditInfo {
  std::string sig;
  std::vector<EditPageInfo> pages;
  std::vector<std::string> chapters;
  std::vector<std::string> chapterFiles;
  std::vector<std::uint64_t> chapterIndices;
  bool editable = true;
  std::string reason;
  std::string note;
};
ojson to_json(const PageEditInfo& info);

// Fails with "Not a folder: {}".
Result<std::vector<PageEditUnit>> units_impl(const std::filesystem::path& series);

// Fails with collect_unit's messages.
Result<PageEditInfo> info_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices);

// The archives of one call that reads page headers: each file and its
// central directory, opened on first use. A stored or Deflate entry is read
// straight from the file (one read for a stored one, the CRC unchecked);
// other entries, and archives whose directory libzip might read otherwise,
// go through libzip. One thread.
class HeadCache {
 public:
  HeadCache();
  ~HeadCache();
  HeadCache(const HeadCache&) = delete;
  HeadCache& operator=(const HeadCache&) = delete;

  // At most the first `max` bytes of the page's ZIP entry; none when they
  // cannot be read.
  std::optional<std::string> head(const UnitPage& page, std::uint64_t max);

 private:
  struct Archive;
  std::map<std::filesystem::path, std::unique_ptr<Archive>> archives_;
  ZipCache zips_;
};

// (0, 0) when the header cannot be read and for RAR/7z pages.
std::pair<std::uint32_t, std::uint32_t> page_size(const UnitPage& page, HeadCache& cache);

}  // namespace varnel::page_edit
