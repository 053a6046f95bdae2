/*
 * Decides from an archive's entry names whether it splits into inner chapters, and remembers the
 * answer per path. A batch call makes up to three short locked passes: which paths are known,
 * which of those still match their file's signature, and storing what had to be read. Stat calls
 * and ZIP reads happen between the passes, with the lock released. Cached layouts are immutable
 * and shared, so a caller may keep one after its entry is evicted.
 */
#include "library/model/archive_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/mutex.h"
#include "library/model/chapters.h"
#include "library/model/names.h"
#include "library/util/zip_directory.h"
#include "library/util/zip_names.h"

namespace varnel::library {
namespace {

// Enough for a library of a few thousand series of ten volumes each.
constexpr std::size_t kMaxLayouts = 32768;

struct LayoutEntry {
  std::uint64_t inserted;  // insertion sequence: smaller is older
  ArchiveSignature signature;
  std::shared_ptr<const InnerLayout> layout;
};

// Entries plus their insertion order, so the oldest is found without a
// scan. `order` may hold stale keys (replaced or already evicted entries);
// they are skipped when their sequence no longer matches.
struct LayoutCache {
  base::Mutex mu;
  std::unordered_map<std::string, LayoutEntry> entries GUARDED_BY(mu);
  std::deque<std::pair<std::uint64_t, std::string>> order GUARDED_BY(mu);
  std::uint64_t next GUARDED_BY(mu) = 0;

  // A pair counts only while its sequence equals the entry's. If a path was stored as 5 and again
  // as 9, popping 5 finds 9 in the map and moves on, so the refreshed entry keeps its later place.
  void evict_oldest() REQUIRES(mu) {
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

  void store(const std::string& key, ArchiveSignature signature, std::shared_ptr<const InnerLayout> layout)
      REQUIRES(mu) {
    if (entries.size() >= kMaxLayouts) evict_oldest();
    std::uint64_t seq = next++;
    entries[key] = LayoutEntry{seq, signature, std::move(layout)};
    order.emplace_back(seq, key);
    // Replacements leave stale keys behind; drop them before they pile up.
    if (order.size() > 2 * kMaxLayouts) {
      // The lambda runs under this call's lock, which the analysis cannot see.
      const auto* live = &entries;
      // Keeps the one pair per entry whose sequence is current. At most 32,768 pairs survive a
      // sweep that starts above 65,536, so the cost spreads over many stores.
      std::erase_if(order, [&](const auto& o) {
        auto it = live->find(o.second);
        return it == live->end() || it->second.inserted != o.first;
      });
    }
  }
};

LayoutCache& ARCHIVE_LAYOUT_CACHE() {
  static LayoutCache cache;
  return cache;
}

// Most volumes are one chapter each; they share one layout.
std::shared_ptr<const InnerLayout> shared_layout(InnerLayout layout) {
  // inner_layout_from_names leaves a Whole layout at its defaults, so one object can stand for all
  // of them.
  static const auto whole = std::make_shared<const InnerLayout>();
  if (layout.mode == InnerMode::Whole && !layout.root_entries && layout.names.empty()) return whole;
  return std::make_shared<const InnerLayout>(std::move(layout));
}

bool folder_name_before(const std::string& a, const std::string& b) {
  return chapter_before(parse_num(a), a, parse_num(b), b);
}

}  // namespace

ArchiveSignature archive_signature(const std::filesystem::path& archive) {
  struct stat st;
  if (stat(archive.c_str(), &st) != 0) return {};
  // A time before 1970 becomes 0, where a bare cast would wrap to a huge number. A failed stat
  // gives {0, 0}, which equals itself, so the layout cached for an absent path stays a hit until a
  // file appears there.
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
    // Keeps the underscore: "001_0001_x.jpg" gives "001_". Covers were skipped above, so a cover
    // can't form a group of its own.
    if (has_volume_page_shape(name)) prefixes.insert(name.substr(0, name.find('_') + 1));
  }
  InnerLayout layout;
  // One folder alone doesn't split a volume. Folders win when both sets reach two.
  if (folders.size() >= 2) {
    layout.mode = InnerMode::Folders;
    layout.names.assign(folders.begin(), folders.end());
    std::stable_sort(layout.names.begin(), layout.names.end(), folder_name_before);
    layout.root_entries = root_images;
  } else if (prefixes.size() >= 2) {
    layout.mode = InnerMode::Prefixes;
    layout.names.assign(prefixes.begin(), prefixes.end());
    // At most one folder can exist here. Its pages fit no prefix, so like the cover they go to the
    // first chapter.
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
  return inner_layouts_cached({archive}).front();
}

std::vector<std::shared_ptr<const InnerLayout>> inner_layouts_cached(
    const std::vector<std::filesystem::path>& archives) {
  auto& cache = ARCHIVE_LAYOUT_CACHE();
  const std::size_t n = archives.size();
  std::vector<std::shared_ptr<const InnerLayout>> out(n);
  std::vector<char> known(n, 0);
  bool any_known = false;
  {
    base::MutexLock lock(cache.mu);
    for (std::size_t i = 0; i < n; ++i) any_known |= (known[i] = cache.entries.contains(archives[i].native()));
  }
  // Only a path the cache knows is stat'ed for its signature; a new one is
  // signed by the stat of the file its directory is read from.
  if (any_known) {
    std::vector<ArchiveSignature> signatures(n);
    for (std::size_t i = 0; i < n; ++i)
      if (known[i]) signatures[i] = archive_signature(archives[i]);
    base::MutexLock lock(cache.mu);
    for (std::size_t i = 0; i < n; ++i) {
      if (!known[i]) continue;
      auto it = cache.entries.find(archives[i].native());
      if (it != cache.entries.end() && it->second.signature == signatures[i]) out[i] = it->second.layout;
    }
  }
  std::vector<std::pair<std::size_t, ArchiveSignature>> read;
  for (std::size_t i = 0; i < n; ++i) {
    // A filled slot is a cache hit. shared_layout never returns null, so the same test works after
    // the read below.
    if (out[i]) continue;
    const auto& archive = archives[i];
    std::optional<ArchiveSignature> signature;
    if (is_zip_archive(archive.native())) {
      if (auto dir = read_zip_directory(archive)) {
        if (auto names = zip_entry_names(*dir)) {
          out[i] = shared_layout(inner_layout_from_names(*names));
          signature = ArchiveSignature{dir->file_mtime, dir->file_size};
        }
      }
    }
    if (!out[i]) {
      // Reached for a non-ZIP and for a ZIP whose directory or names couldn't be read. The stat
      // comes before the second attempt, so a file changed in between is stored under its old
      // signature and read again next time.
      signature = archive_signature(archive);
      out[i] = shared_layout(archive_inner_layout(archive));
    }
    read.emplace_back(i, *signature);
  }
  if (!read.empty()) {
    base::MutexLock lock(cache.mu);
    for (const auto& [i, signature] : read) cache.store(archives[i].native(), signature, out[i]);
  }
  return out;
}

}  // namespace varnel::library
