/*
 * Answers questions about a library root straight from the disk: which folders it holds, which
 * series still have loose chapters, and how much space it takes. The two listings walk the
 * directory entries with the same name filter, and only the loose-chapter one also drops generated
 * folders. No state is kept between calls.
 */
#include "library/scan/root_queries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "library/model/chapters.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/model/volumes.h"
#include "library/util/dir_entries.h"
#include "library/util/path_text.h"
#include "library/util/unicode_lower.h"

namespace varnel::library {
namespace fs = std::filesystem;

Result<std::vector<std::string>> list_subfolders(const std::string& path) {
  DirEntries dir(path);
  if (!dir.ok()) {
    // Saved first, since building the message allocates and may change errno.
    int err = errno;
    return fail("Can't open " + path + ": " + std::strerror(err));
  }
  std::vector<std::pair<std::string, std::string>> named;  // (lower-cased, name)
  DirEntries::Entry e;
  while (dir.next(e)) {
    if (e.name.empty() || e.name.starts_with('.') || !is_valid_utf8(e.name) || !dir.is_dir(e)) continue;
    named.emplace_back(unicode_lower(e.name), std::string(e.name));
  }
  // Only the lowered key is compared, so "Alpha" and "alpha" tie and stay in listing order.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(named.size());
  for (auto& n : named) out.push_back(std::move(n.second));
  return out;
}

std::vector<std::string> loose_chapter_series(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    DirEntries dir(root);
    DirEntries::Entry e;
    while (dir.next(e)) {
      if (e.name.empty() || !is_valid_utf8(e.name) || e.name.starts_with('.') || !dir.is_dir(e)) continue;
      if (is_generated_dir_name(e.name)) continue;
      fs::path folder = fs::path(root) / e.name;
      if (has_loose_chapters(folder)) out.push_back(path_text(folder));
    }
  }
  return out;
}

Result<std::uint64_t> library_bytes(const std::string& root) {
  std::error_code ec;
  auto st = fs::status(root, ec);
  if (fs::is_directory(st)) return dir_size_bytes(root);
  // A path whose status can't be read has neither type and ends in the error below. Links are
  // followed, so a link counts as its target.
  if (fs::is_regular_file(st)) {
    auto size = fs::file_size(root, ec);
    return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
  }
  return fail("Not found: " + root);
}

}  // namespace varnel::library
