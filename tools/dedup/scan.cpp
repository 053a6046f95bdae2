#include "tools/dedup/scan.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <numeric>
#include <system_error>
#include <unordered_map>

#include "library/model/chapters.h"
#include "library/model/names.h"
#include "library/pages/pages.h"
#include "library/util/path_text.h"
#include "library/util/worker_pool.h"
#include "shell/commands.h"
#include "tools/dedup/fingerprint.h"
#include "tools/dedup/hash_cache.h"
#include "tools/dedup/thumbnail.h"

namespace varnel::dedup {

namespace fs = std::filesystem;
using library::Chapter;
using library::PageLoc;

void to_json(nlohmann::ordered_json& j, const DuplicatePage& p) {
  j = {{"chapter_index", p.chapter_index},
       {"chapter_label", p.chapter_label},
       {"chapter_path", p.chapter_path},
       {"entry", p.entry},
       {"name", p.name},
       {"thumb", p.thumb},
       {"in_archive", p.in_archive},
       {"deletable", p.deletable}};
}

void to_json(nlohmann::ordered_json& j, const DuplicateGroup& g) {
  j = {{"id", g.id}, {"kind", g.kind}, {"chapters", g.chapters}, {"pages", g.pages}};
}

void to_json(nlohmann::ordered_json& j, const DuplicateReport& r) {
  j = {{"groups", r.groups}, {"scanned_pages", r.scanned_pages}, {"chapters", r.chapters}, {"cancelled", r.cancelled}};
}

unsigned pool_size(unsigned cpus, std::optional<unsigned> threads) {
  const unsigned automatic = cpus > 1 ? cpus - 1 : 1;
  if (threads && *threads != 0 && *threads < automatic) return *threads;
  return automatic;
}

Clusters::Clusters(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }

std::size_t Clusters::find(std::size_t k) {
  std::size_t root = k;
  while (parent_[root] != root) root = parent_[root];
  while (parent_[k] != root) k = std::exchange(parent_[k], root);
  return root;
}

void Clusters::join(std::size_t i, std::size_t j) {
  const std::size_t ri = find(i), rj = find(j);
  if (ri != rj) parent_[ri] = rj;
}

std::vector<std::vector<std::size_t>> Clusters::groups() {
  std::vector<std::vector<std::size_t>> out;
  std::unordered_map<std::size_t, std::size_t> slot;  // root → position in out
  for (std::size_t k = 0; k < parent_.size(); ++k) {
    auto [it, fresh] = slot.try_emplace(find(k), out.size());
    if (fresh) out.emplace_back();
    out[it->second].push_back(k);
  }
  return out;
}

namespace {

struct PageRef {
  std::size_t chapter;
  std::size_t page;
  bool operator<(const PageRef& o) const { return chapter != o.chapter ? chapter < o.chapter : page < o.page; }
};

// What the scan knows of one listed page.
struct Page {
  PageRef ref;
  const PageLoc* loc;
  std::optional<PageSignature> sig;
  std::optional<Digest> digest;  // none: the page could not be read
};

Digest sha256(std::string_view bytes) {
  Digest d{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

struct DigestHash {
  std::size_t operator()(const Digest& d) const {
    std::size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

std::string last_component(std::string_view entry, bool valid) {
  auto slash = entry.rfind('/');
  std::string_view last = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
  if (last.empty() || !valid) return "page";
  return std::string(last);
}

DuplicatePage describe(const Chapter& chapter, std::size_t chapter_index, const PageLoc& loc, ScanStats* stats) {
  DuplicatePage p;
  p.chapter_index = chapter_index;
  p.chapter_label = chapter.label;
  p.chapter_path = library::path_text(chapter.path);
  if (const auto* f = std::get_if<library::PageFile>(&loc)) {
    p.entry = library::path_text(f->path);
    const std::string file = f->path.filename().native();
    p.name = last_component(file, base::is_valid_utf8(file));
    p.in_archive = false;
    p.deletable = true;
  } else {
    const bool zip = std::holds_alternative<library::PageZip>(loc);
    const std::string& entry = zip ? std::get<library::PageZip>(loc).name : std::get<library::PageOther>(loc).name;
    const bool valid = base::is_valid_utf8(entry);
    p.entry = valid ? entry : base::lossy_utf8(entry);
    p.name = last_component(entry, valid);
    p.in_archive = true;
    // Only archives that the delete may rewrite offer their pages.
    p.deletable = zip && library::is_zip_archive(chapter.path.native());
  }
  if (stats) ++stats->thumb_reads;
  if (auto bytes = library::read_page_loc(chapter, loc)) p.thumb = page_thumbnail(bytes->bytes);
  return p;
}

bool cancelled() { return DEDUP_CANCEL.load(std::memory_order_relaxed); }

}  // namespace

Result<DuplicateReport> scan_series_duplicates_impl(const ProgressFn& progress, const fs::path& path,
                                                    const ScanOptions& options, ScanStats* stats) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return fail("Not a folder: " + library::path_text(path));
  if (!options.exact && !options.similar) return fail("Choose exact matches, similar images, or both.");

  const std::vector<Chapter> chapters = library::list_chapters_impl(path, true);
  std::vector<std::vector<PageLoc>> locs;
  locs.reserve(chapters.size());
  std::vector<Page> pages;
  for (const Chapter& c : chapters) locs.push_back(library::chapter_page_locs(c));
  for (std::size_t c = 0; c < chapters.size(); ++c)
    for (std::size_t p = 0; p < locs[c].size(); ++p)
      pages.push_back(Page{{c, p}, &locs[c][p], std::nullopt, std::nullopt});
  if (pages.empty()) return fail("No image pages found in this series.");

  DuplicateReport report;
  report.scanned_pages = pages.size();
  report.chapters = chapters.size();
  const unsigned threads = pool_size(parallel_threads(), options.threads);
  auto cancelled_report = [&report] {
    report.cancelled = true;
    return report;
  };

  // Reading pages: digests, from the cache where the page is unchanged.
  std::atomic<std::uint64_t> read_count{0};
  const std::uint64_t total_pages = pages.size();
  const auto reading_from = std::chrono::steady_clock::now();
  auto read = library::for_each_parallel(pages.size(), threads, [&](std::size_t i) {
    if (cancelled()) return;
    Page& page = pages[i];
    if (progress) progress(++read_count, total_pages, "Reading pages");
    const Chapter& chapter = chapters[page.ref.chapter];
    page.sig = loc_signature(chapter, *page.loc);
    if (page.sig) {
      if (auto hit = dedup_cache_get(*page.sig)) {
        page.digest = hit->sha256;
        return;
      }
    }
    if (stats) ++stats->hash_reads;
    auto bytes = library::read_page_loc(chapter, *page.loc);
    if (!bytes) return;
    page.digest = sha256(bytes->bytes);
    if (page.sig) DEDUP_HASH_CACHE.store(*page.sig, *page.digest);
  });
  if (!read) return fail(read.error());
  if (stats)
    stats->reading_ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - reading_from).count());
  if (cancelled()) return cancelled_report();

  // Exact groups in the order of their first page; members in scan order.
  std::vector<std::vector<std::size_t>> exact;
  {
    std::unordered_map<Digest, std::size_t, DigestHash> by_digest;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (!pages[i].digest) continue;
      auto [it, fresh] = by_digest.try_emplace(*pages[i].digest, exact.size());
      if (fresh) exact.emplace_back();
      exact[it->second].push_back(i);
    }
  }

  struct Candidate {
    std::vector<std::size_t> members;  // indices into `pages`
    const char* kind;
  };
  std::vector<Candidate> candidates;
  if (!options.similar) {
    for (auto& g : exact)
      if (g.size() >= 2) candidates.push_back({std::move(g), "exact"});
  } else {
    // Comparing images: one difference hash per exact group, of its first page.
    std::vector<std::optional<std::uint64_t>> hashes(exact.size());
    std::atomic<std::uint64_t> compare_count{0};
    const std::uint64_t total_groups = exact.size();
    auto compared = library::for_each_parallel(exact.size(), threads, [&](std::size_t g) {
      if (cancelled()) return;
      if (progress) progress(++compare_count, total_groups, "Comparing images");
      const Page& rep = pages[exact[g].front()];
      if (rep.sig) {
        if (auto hit = dedup_cache_get(*rep.sig); hit && hit->dhash) {
          hashes[g] = hit->dhash;
          return;
        }
      }
      if (stats) ++stats->dhash_decodes;
      auto bytes = library::read_page_loc(chapters[rep.ref.chapter], *rep.loc);
      if (!bytes) return;
      auto img = library::decode_image(bytes->bytes);
      if (!img || img->width == 0 || img->height == 0) return;
      hashes[g] = difference_hash(*img);
      if (rep.sig) DEDUP_HASH_CACHE.set_dhash(*rep.sig, *hashes[g]);
    });
    if (!compared) return fail(compared.error());
    if (cancelled()) return cancelled_report();

    Clusters clusters(exact.size());
    for (std::size_t i = 0; i < exact.size(); ++i) {
      if (!hashes[i]) continue;
      for (std::size_t j = i + 1; j < exact.size(); ++j)
        if (hashes[j] && static_cast<std::uint32_t>(hash_distance(*hashes[i], *hashes[j])) <= options.threshold)
          clusters.join(i, j);
    }
    for (const auto& members : clusters.groups()) {
      Candidate c{{}, members.size() >= 2 ? "similar" : "exact"};
      for (std::size_t g : members) c.members.insert(c.members.end(), exact[g].begin(), exact[g].end());
      if (c.members.size() < 2) continue;
      if (members.size() == 1 && !options.exact) continue;
      candidates.push_back(std::move(c));
    }
  }

  // Every grouped page described (thumbnails included) in one parallel pass.
  struct Slot {
    std::size_t group;
    std::size_t page;
  };
  std::vector<Slot> slots;
  report.groups.resize(candidates.size());
  for (std::size_t g = 0; g < candidates.size(); ++g) {
    auto& members = candidates[g].members;
    std::sort(members.begin(), members.end(),
              [&](std::size_t a, std::size_t b) { return pages[a].ref < pages[b].ref; });
    DuplicateGroup& group = report.groups[g];
    group.kind = candidates[g].kind;
    group.pages.resize(members.size());
    std::size_t distinct = 0;
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (k == 0 || pages[members[k]].ref.chapter != pages[members[k - 1]].ref.chapter) ++distinct;
      slots.push_back({g, k});
    }
    group.chapters = distinct;
  }
  auto described = library::for_each_parallel(slots.size(), threads, [&](std::size_t s) {
    const Page& page = pages[candidates[slots[s].group].members[slots[s].page]];
    report.groups[slots[s].group].pages[slots[s].page] =
        describe(chapters[page.ref.chapter], page.ref.chapter, *page.loc, stats);
  });
  if (!described) return fail(described.error());

  std::stable_sort(report.groups.begin(), report.groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    if (a.chapters != b.chapters) return a.chapters > b.chapters;
    return a.pages.size() > b.pages.size();
  });
  for (std::size_t g = 0; g < report.groups.size(); ++g) report.groups[g].id = g;
  return report;
}

}  // namespace varnel::dedup
