// The duplicate page scan of one series: byte-identical pages ("exact")
// and pages that look alike ("similar"), grouped, with a thumbnail of
// every grouped page.
//
// The scan reads the series through the library's chapter listing and page
// reader and writes nothing to disk. Digests and difference hashes go into
// the process-wide DEDUP_HASH_CACHE (hash_cache.h), so a second scan of an
// unchanged series reads no page for the exact stage and decodes no page
// for the similar stage; thumbnails are made anew every time. Each scan
// builds worker threads of its own: processors − 1 (at least 1), or
// `threads` when that is smaller and not 0. Progress is reported from the
// workers, so `done` values can arrive out of order.
//
// DEDUP_CANCEL is polled before each page and each group is started and
// after each of the two stages; a cancelled scan answers a report with no
// groups and `cancelled` set. The flag is cleared only when a scan command
// starts. Two scans at once share the cache and the flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"
#include "tools/dedup/hash_cache.h"

namespace varnel::dedup {

inline std::atomic<bool> DEDUP_CANCEL{false};

struct DuplicatePage {
  std::uint64_t chapter_index = 0;
  std::string chapter_label;
  std::string chapter_path;
  // A loose page's full path; an archive page's entry name.
  std::string entry;
  std::string name;
  std::string thumb;  // WebP data URL, empty when the page cannot be decoded
  bool in_archive = false;
  bool deletable = false;
};

struct DuplicateGroup {
  std::uint64_t id = 0;
  std::string kind;  // "exact" or "similar"
  std::uint64_t chapters = 0;
  std::vector<DuplicatePage> pages;
};

struct DuplicateReport {
  std::vector<DuplicateGroup> groups;
  std::uint64_t scanned_pages = 0;
  std::uint64_t chapters = 0;
  bool cancelled = false;
  // "{chapter file}: {what was lost}" for each damaged chapter archive;
  // sent as "damaged" only when there is one.
  std::vector<std::string> damaged;
};

void to_json(nlohmann::ordered_json& j, const DuplicatePage& p);
void to_json(nlohmann::ordered_json& j, const DuplicateGroup& g);
void to_json(nlohmann::ordered_json& j, const DuplicateReport& r);

// (done, total, label).
using ProgressFn = std::function<void(std::uint64_t, std::uint64_t, const std::string&)>;

struct ScanOptions {
  bool exact = true;
  bool similar = false;
  std::uint32_t threshold = 5;      // most differing hash bits still similar
  std::optional<unsigned> threads;  // absent or 0: automatic
};

// What one scan read and decoded, stage by stage (for the diagnostic log
// and the tests that check the cache).
struct ScanStats {
  std::atomic<std::uint64_t> hash_reads{0};     // pages read for their digest
  std::atomic<std::uint64_t> dhash_decodes{0};  // representatives decoded
  std::atomic<std::uint64_t> thumb_reads{0};    // pages read for thumbnails
  std::atomic<std::uint64_t> reading_ns{0};     // length of the "Reading pages" stage
};

// The worker pool's size for `threads` on a machine of `cpus` processors.
unsigned pool_size(unsigned cpus, std::optional<unsigned> threads);

// Fails with "Not a folder: {path}", "Choose exact matches, similar images,
// or both.", "No image pages found in this series." or the text of a
// worker pool that could not be started.
Result<DuplicateReport> scan_series_duplicates_impl(const ProgressFn& progress, const std::filesystem::path& path,
                                                    const ScanOptions& options, ScanStats* stats = nullptr);

// Pages (by position) with one digest, in the order of their first page;
// unreadable pages (none) join no group.
std::vector<std::vector<std::size_t>> exact_groups(const std::vector<std::optional<Digest>>& digests);

struct Candidate {
  std::vector<std::size_t> members;  // page positions
  const char* kind;                  // "exact" or "similar"
};
// The exact groups of two pages or more.
std::vector<Candidate> exact_candidates(std::vector<std::vector<std::size_t>> exact);
// Exact groups joined when their hashes lie within `threshold` bits; a lone
// exact group is kept only with `keep_exact`.
std::vector<Candidate> similar_candidates(const std::vector<std::vector<std::size_t>>& exact,
                                          const std::vector<std::optional<std::uint64_t>>& hashes,
                                          std::uint32_t threshold, bool keep_exact);

// Union-find over 0 … n − 1 with full path compression; `join(i, j)` gives
// the root of i the root of j as its parent.
class Clusters {
 public:
  explicit Clusters(std::size_t n);
  std::size_t find(std::size_t k);
  void join(std::size_t i, std::size_t j);
  // The members of every cluster, ascending, clusters in the order of
  // their smallest member.
  std::vector<std::vector<std::size_t>> groups();

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace varnel::dedup
