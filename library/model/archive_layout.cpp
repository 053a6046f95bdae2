#include "library/model/archive_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

#include "library/model/chapters.h"
#include "library/model/names.h"
#include "library/util/zip_names.h"

namespace varnel::library {
namespace {

constexpr std::size_t kMaxLayouts = 4096;

struct LayoutEntry {
  std::uint64_t inserted;  // insertion sequence: smaller is older
  ArchiveSignature signature;
  std::shared_ptr<const InnerLayout> layout;
};

// Entries plus their insertion order, so the oldest is found without a
// scan. `order` may hold stale keys (replaced or already evicted entries);
// they are skipped when their sequence no longer matches.
struct LayoutCache {
  std::mutex mu;
  std::unordered_map<std::string, LayoutEntry> entries;
  std::deque<std::pair<std::uint64_t, std::string>> order;
  std::uint64_t next = 0;

  void evict_oldest() {
    while (!order.empty()) {
      auto [seq, key] = std::move(order.front());
      order.pop_front();
      auto it = entries.find(key);
      if (it != entries.end() && it->second.inserted == seq) {
        entries.erase(it);
        return;
      }
    }
  }

  void store(const std::string& key, ArchiveSignature signature, std::shared_ptr<const InnerLayout> layout) {
    if (entries.size() >= kMaxLayouts) evict_oldest();
    std::uint64_t seq = next++;
    entries[key] = LayoutEntry{seq, signature, std::move(layout)};
    order.emplace_back(seq, key);
    // Replacements leave stale keys behind; drop them before they pile up.
    if (order.size() > 2 * kMaxLayouts) {
      std::erase_if(order, [&](const auto& o) {
        auto it = entries.find(o.second);
        return it == entries.end() || it->second.inserted != o.first;
      });
    }
  }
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
      folders.insert(name.substr(0, slash));
      continue;
    }
    root_images = true;
    if (is_cover_entry_name(name)) {
      cover = true;
      continue;
    }
    if (has_volume_page_shape(name)) prefixes.insert(name.substr(0, name.find('_') + 1));
  }
  InnerLayout layout;
  if (folders.size() >= 2) {
    layout.mode = InnerMode::Folders;
    layout.names.assign(folders.begin(), folders.end());
    std::stable_sort(layout.names.begin(), layout.names.end(), folder_name_before);
    layout.root_entries = root_images;
  } else if (prefixes.size() >= 2) {
    layout.mode = InnerMode::Prefixes;
    layout.names.assign(prefixes.begin(), prefixes.end());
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
  auto layout = std::make_shared<const InnerLayout>(archive_inner_layout(archive));
  std::lock_guard lock(cache.mu);
  cache.store(key, signature, layout);
  return layout;
}

}  // namespace varnel::library
