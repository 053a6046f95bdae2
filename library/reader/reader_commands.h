// The reader's commands: one page's URL and place, the chapter list with
// page counts, and which pages of a chapter are wider than tall. No page
// bytes pass here; the interface loads `src` through the `reader` scheme.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::library {

struct ReaderPage {
  std::uint64_t chapter_index = 0;
  std::string chapter_label;
  std::uint64_t page_index = 0;
  std::uint64_t total_pages = 0;
  std::uint64_t total_chapters = 0;
  std::string src;
};
void to_json(nlohmann::ordered_json& j, const ReaderPage& p);

struct ReaderChapter {
  std::uint64_t index = 0;
  std::string label;
  std::uint64_t page_count = 0;
};
void to_json(nlohmann::ordered_json& j, const ReaderChapter& c);

// Indices past the end are clamped to the last chapter and page.
Result<ReaderPage> reader_page_impl(const std::string& path, std::uint64_t chapter_index, std::uint64_t page_index);
Result<std::vector<ReaderChapter>> reader_chapters_impl(const std::string& path);
// No clamping here: an index past the last chapter fails.
Result<std::vector<bool>> chapter_page_landscape_impl(const std::string& path, std::uint64_t chapter_index);

// Registers reader_page, reader_chapters and chapter_page_landscape and
// installs the `reader` scheme's handler.
void register_reader_commands();

}  // namespace varnel::library
