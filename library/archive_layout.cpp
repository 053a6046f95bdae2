/*
 * Works out from a zip's entry names whether its pages split into groups, by top-level folder or
 * by file-name prefix, and remembers the answer per path. A cached lookup takes the file's
 * signature first and lists the archive only when no entry with that signature is stored. The
 * cache is shared by the whole process and guarded by its own mutex.
 */
#include "library/archive_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <unordered_map>

#include "library/chapters.h"
#include "library/names.h"
#include "library/zip_names.h"

namespace varnel::library {
namespace {

constexpr std::size_t kMaxLayouts = 4096;

struct LayoutEntry {
  std::chrono::steady_clock::time_point inserted;
  ArchiveSignature signature;
  std::shared_ptr<const InnerLayout> layout;
};

struct LayoutCache {
  std::mutex mu;
  std::unordered_map<std::string, LayoutEntry> entries;
};

LayoutCache& ARCHIVE_LAYOUT_CACHE() {
  static LayoutCache cache;
  return cache;
}

bool folder_name_before(const std::string& a, const std::string& b) {
  return chapter_before(parse_num(a), a, parse_num(b), b);
}

}  // namespace

ArchiveSignature archive_signature(const std::filesystem::path& archive) {
  struct stat st;
  if (stat(archive.c_str(), &st) != 0) return {};
  auto secs = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return {secs, static_cast<std::uint64_t>(st.st_size)};
}

InnerLayout inner_layout_from_names(const std::vector<std::string>& names) {
  std::set<std::string> folders;
  std::set<std::string> prefixes;
  bool root_images = false;
  bool cover = false;
  for (const auto& name : names) {
    if (!is_page_entry(name)) continue;
    auto slash = name.find('/');
    if (slash != std::string::npos) {
      // Only the first path part counts: "a/b/1.jpg" goes under "a".
      folders.insert(name.substr(0, slash));
      continue;
    }
    root_images = true;
    if (is_cover_entry_name(name)) {
      cover = true;
      continue;
    }
    // The prefix keeps its underscore: with the first '_' at index 3, the first 4 characters are
    // taken.
    if (has_volume_page_shape(name)) prefixes.insert(name.substr(0, name.find('_') + 1));
  }
  InnerLayout layout;
  // Folders win over prefixes, and a single group is no split: one folder alone leaves the default
  // layout.
  if (folders.size() >= 2) {
    layout.mode = InnerMode::Folders;
    layout.names.assign(folders.begin(), folders.end());
    std::stable_sort(layout.names.begin(), layout.names.end(), folder_name_before);
    layout.root_entries = root_images;
  } else if (prefixes.size() >= 2) {
    layout.mode = InnerMode::Prefixes;
    layout.names.assign(prefixes.begin(), prefixes.end());
    // The cover and a lone folder's pages belong to no prefix, so either one sets the flag.
    layout.root_entries = cover || folders.size() == 1;
  }
  return layout;
}

InnerLayout archive_inner_layout(const std::filesystem::path& archive) {
  if (!is_zip_archive(archive.native())) return {};
  auto names = zip_entry_names(archive);
  if (!names) return {};
  return inner_layout_from_names(*names);
}

std::shared_ptr<const InnerLayout> inner_layout_cached(const std::filesystem::path& archive) {
  auto signature = archive_signature(archive);
  auto& cache = ARCHIVE_LAYOUT_CACHE();
  const std::string& key = archive.native();
  {
    std::lock_guard lock(cache.mu);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end() && it->second.signature == signature) return it->second.layout;
  }
  // Read without the lock, so a slow archive doesn't hold up other lookups; two threads may both
  // read it, and the later store wins. The signature was taken before, so a file changed meanwhile
  // mismatches next time.
  auto layout = std::make_shared<const InnerLayout>(archive_inner_layout(archive));
  std::lock_guard lock(cache.mu);
  // Age counts from insertion; a hit doesn't renew it.
  if (cache.entries.size() >= kMaxLayouts) {
    auto oldest = std::min_element(cache.entries.begin(), cache.entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.inserted < b.second.inserted; });
    cache.entries.erase(oldest);
  }
  cache.entries[key] = LayoutEntry{std::chrono::steady_clock::now(), signature, layout};
  return layout;
}

}  // namespace varnel::library
