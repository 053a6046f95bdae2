#include "library/scan/queries.h"

#include <filesystem>

#include "library/model/chapter_cache.h"
#include "library/model/chapters.h"
#include "library/model/folder_listing.h"

namespace varnel::library {
namespace {

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

Result<std::uint64_t> chapter_count(const std::string& path) {
  if (!is_folder(path)) return fail("Not a folder: " + path);
  return static_cast<std::uint64_t>(list_chapters_impl(path, true).size());
}

Result<std::vector<std::optional<double>>> chapter_numbers(const std::string& path) {
  // A folder that opens is a folder; one that does not may still be one
  // (unreadable), which lists no chapters.
  FolderListing listing(path);
  if (!listing.opened() && !is_folder(path)) return fail("Not a folder: " + path);
  auto chapters = list_chapters_cached(listing);
  std::vector<std::optional<double>> out;
  out.reserve(chapters->size());
  for (const auto& c : *chapters) out.push_back(c.number);
  return out;
}

}  // namespace varnel::library
