/*
 * Turns a series folder into a report of repeated pages in stages: list the pages, take a SHA-256
 * of each, group equal digests, join groups with close difference hashes when similar images are
 * wanted, then describe and thumbnail what was grouped. The stages hand pages on as positions in
 * one vector, which is therefore filled before the workers start and not reordered afterwards. A
 * worker writes only the element its own index selects, so results need no lock here, and the
 * shared counters are atomic. The hash cache and the cancel flag are shared by the whole process.
 */
#include "tools/dedup/scan.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <numeric>
#include <system_error>
#include <unordered_map>

#include "base/utf8.h"
#include "library/model/chapters.h"
#include "library/model/names.h"
#include "library/pages/damage.h"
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

// The JSON library finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of their types. An ordered_json keeps the keys in the order written here.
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
  if (!r.damaged.empty()) j["damaged"] = r.damaged;
}

// On 8 processors the automatic size is 7: a request for 3 gives 3, while 0, 7 or 20 gives 7. The
// test on cpus also keeps a count of 0 from wrapping around.
unsigned pool_size(unsigned cpus, std::optional<unsigned> threads) {
  const unsigned automatic = cpus > 1 ? cpus - 1 : 1;
  if (threads && *threads != 0 && *threads < automatic) return *threads;
  return automatic;
}

Clusters::Clusters(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }

// The first loop finds the root, the second points every element on the way straight at it. With
// parents 0→1→2→3, find(0) returns 3 and leaves 0, 1 and 2 all pointing to 3. k must be below the
// size given to the constructor.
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
  // Walking k upwards gives both orders: members are appended ascending, and a cluster gets its
  // place in out when its smallest member is met, whichever member is its root.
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
  // Reading order: chapter 1, page 9 comes before chapter 2, page 0.
  bool operator<(const PageRef& o) const { return chapter != o.chapter ? chapter < o.chapter : page < o.page; }
};

// What the scan knows of one listed page.
struct Page {
  PageRef ref;
  // Points into the scan's list of page locations, which must outlive this and stay unchanged.
  const PageLoc* loc;
  // None when no signature could be had; the page then bypasses the cache and is read.
  std::optional<PageSignature> sig;
  std::optional<Digest> digest;  // none: the page could not be read
};

Digest sha256(std::string_view bytes) {
  Digest d{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

// SHA-256 output is already evenly spread, so its first bytes serve as the hash. Equality still
// compares the whole digest, and memcpy avoids a misaligned read.
struct DigestHash {
  std::size_t operator()(const Digest& d) const {
    std::size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// "vol/003.jpg" gives "003.jpg". An entry ending in a slash, or one that is not valid UTF-8, gives
// "page".
std::string last_component(std::string_view entry, bool valid) {
  auto slash = entry.rfind('/');
  std::string_view last = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
  if (last.empty() || !valid) return "page";
  return std::string(last);
}

// The page's fields but its thumbnail.
DuplicatePage describe(const Chapter& chapter, std::size_t chapter_index, const PageLoc& loc) {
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
    // A page is deletable only if it was listed as a PageZip and the chapter's name is that of a
    // ZIP archive; a PageOther in a file named CBZ is not.
    const bool zip = std::holds_alternative<library::PageZip>(loc);
    const std::string& entry = zip ? std::get<library::PageZip>(loc).name : std::get<library::PageOther>(loc).name;
    // Tested on the raw name, before the lossy conversion: afterwards the text would always pass
    // and the name would not fall back to "page".
    const bool valid = base::is_valid_utf8(entry);
    p.entry = valid ? entry : base::lossy_utf8(entry);
    p.name = last_component(entry, valid);
    p.in_archive = true;
    // Only archives that the delete may rewrite offer their pages.
    p.deletable = zip && library::is_zip_archive(chapter.path.native());
  }
  return p;
}

// The thumbnail of the page as it reads now. A page whose bytes still have
// `digest` takes `known` (the thumbnail of those bytes) when there is one;
// `same` tells whether they had it.
std::string thumbnail_of(const Chapter& chapter, const PageLoc& loc, ScanStats* stats,
                         const std::optional<Digest>& digest, const std::string* known, bool* same = nullptr) {
  if (stats) ++stats->thumb_reads;
  auto bytes = library::read_page_loc(chapter, loc);
  // An unreadable page leaves `same` untouched, so the caller has to initialise it.
  if (!bytes) return {};
  // The page may have changed since the digest stage, so its bytes are hashed again before a
  // thumbnail made from another copy is taken for it.
  const bool matches = digest && sha256(bytes->bytes) == *digest;
  if (same) *same = matches;
  if (matches && known) return *known;
  return page_thumbnail(bytes->bytes);
}

// Relaxed order is enough: the flag only asks the workers to stop and no other data is handed over
// through it.
bool cancelled() { return DEDUP_CANCEL.load(std::memory_order_relaxed); }

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

// Digests of every page, from the cache where the page is unchanged.
Result<void> read_digests(std::vector<Page>& pages, const std::vector<Chapter>& chapters, unsigned threads,
                          const ProgressFn& progress, ScanStats* stats) {
  std::atomic<std::uint64_t> read_count{0};
  const std::uint64_t total_pages = pages.size();
  const auto reading_from = now();
  auto read = library::for_each_parallel(pages.size(), threads, [&](std::size_t i) {
    // After a cancel the remaining calls return here at once, leaving their pages without a
    // digest.
    if (cancelled()) return;
    Page& page = pages[i];
    // Counts pages started, cache hits included, not pages finished.
    if (progress) progress(++read_count, total_pages, "Reading pages");
    const Chapter& chapter = chapters[page.ref.chapter];
    // Taken before the read on purpose. If the page changes in between, the new digest is filed
    // under the old signature, which the changed page no longer asks for; taken afterwards, it
    // could tie old bytes to the new signature.
    page.sig = loc_signature(chapter, *page.loc);
    if (page.sig) {
      if (auto hit = dedup_cache_get(*page.sig)) {
        page.digest = hit->sha256;
        return;
      }
    }
    if (stats) ++stats->hash_reads;
    auto bytes = library::read_page_loc(chapter, *page.loc);
    // One unreadable page does not fail the scan: it keeps no digest, joins no group, and is named
    // by damaged_chapters if it belongs to an archive.
    if (!bytes) return;
    page.digest = sha256(bytes->bytes);
    if (page.sig) DEDUP_HASH_CACHE.store(*page.sig, *page.digest);
  });
  // Elapsed time of the whole pass, not the workers' times added up.
  if (stats)
    stats->reading_ns =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now() - reading_from).count());
  return read;
}

// One difference hash per exact group, of its first page.
Result<std::vector<std::optional<std::uint64_t>>> group_hashes(const std::vector<Page>& pages,
                                                               const std::vector<std::vector<std::size_t>>& exact,
                                                               const std::vector<Chapter>& chapters, unsigned threads,
                                                               const ProgressFn& progress, ScanStats* stats) {
  std::vector<std::optional<std::uint64_t>> hashes(exact.size());
  std::atomic<std::uint64_t> compare_count{0};
  const std::uint64_t total_groups = exact.size();
  auto compared = library::for_each_parallel(exact.size(), threads, [&](std::size_t g) {
    if (cancelled()) return;
    if (progress) progress(++compare_count, total_groups, "Comparing images");
    // All members of an exact group have the same digest, so decoding one of them serves the whole
    // group.
    const Page& rep = pages[exact[g].front()];
    if (rep.sig) {
      // The digest stage stores entries without a difference hash, so a hit alone is not enough;
      // without the hash the page is decoded below.
      if (auto hit = dedup_cache_get(*rep.sig); hit && hit->dhash) {
        hashes[g] = hit->dhash;
        return;
      }
    }
    if (stats) ++stats->dhash_decodes;
    auto bytes = library::read_page_loc(chapters[rep.ref.chapter], *rep.loc);
    if (!bytes) return;
    auto img = library::decode_image(bytes->bytes);
    // Such a group keeps no hash. It is then compared with no other group, but its exact copies
    // can still be reported.
    if (!img || img->width == 0 || img->height == 0) return;
    hashes[g] = difference_hash(*img);
    if (rep.sig) DEDUP_HASH_CACHE.set_dhash(*rep.sig, *hashes[g]);
  });
  if (!compared) return fail(compared.error());
  return hashes;
}

// The report's groups, members in page order, every page described
// (thumbnails included) in one parallel pass, the widest groups first.
Result<void> describe_groups(std::vector<Candidate>& candidates, const std::vector<Page>& pages,
                             const std::vector<Chapter>& chapters, unsigned threads, ScanStats* stats,
                             DuplicateReport& report) {
  struct Slot {
    std::size_t group;
    std::size_t page;
  };
  std::vector<Slot> slots;
  // Sized before the workers start, since they write into the groups and pages by index and a
  // later resize would move them.
  report.groups.resize(candidates.size());
  for (std::size_t g = 0; g < candidates.size(); ++g) {
    auto& members = candidates[g].members;
    // Joined groups arrive one after another: {0, 5} and {2} come as 0, 5, 2 and must become 0, 2,
    // 5. This has to precede the slots, which record positions in the sorted list.
    std::sort(members.begin(), members.end(),
              [&](std::size_t a, std::size_t b) { return pages[a].ref < pages[b].ref; });
    DuplicateGroup& group = report.groups[g];
    group.kind = candidates[g].kind;
    group.pages.resize(members.size());
    std::size_t distinct = 0;
    for (std::size_t k = 0; k < members.size(); ++k) {
      // Counting changes of chapter works only on sorted members: chapters 1, 1, 3 count as 2,
      // while 1, 3, 1 would count as 3.
      if (k == 0 || pages[members[k]].ref.chapter != pages[members[k - 1]].ref.chapter) ++distinct;
      slots.push_back({g, k});
    }
    group.chapters = distinct;
  }
  // Byte-identical pages share one thumbnail: the first page of each digest
  // makes it, the others read their bytes and take it while they still match.
  auto page_of = [&](const Slot& slot) -> const Page& { return pages[candidates[slot.group].members[slot.page]]; };
  // For slots with digests A, B, A the makers are 0 and 1, the only follower is 2, and maker_of is
  // 0, 1, 0.
  std::vector<std::size_t> makers, followers, maker_of(slots.size());
  std::unordered_map<Digest, std::size_t, DigestHash> first_with;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Page& page = page_of(slots[i]);
    maker_of[i] = i;
    if (page.digest) {
      auto [it, fresh] = first_with.try_emplace(*page.digest, i);
      maker_of[i] = it->second;
      if (!fresh) {
        followers.push_back(i);
        continue;
      }
    }
    makers.push_back(i);
  }
  // Not vector<bool>, which packs its elements into shared words: workers set neighbouring
  // elements at the same time.
  std::vector<char> maker_matched(slots.size(), 0);
  auto made = [&](const std::vector<std::size_t>& which, bool first) {
    return library::for_each_parallel(which.size(), threads, [&, first](std::size_t k) {
      const std::size_t i = which[k];
      const Page& page = page_of(slots[i]);
      const Chapter& chapter = chapters[page.ref.chapter];
      DuplicatePage& out = report.groups[slots[i].group].pages[slots[i].page];
      out = describe(chapter, page.ref.chapter, *page.loc);
      if (first) {
        bool same = false;
        out.thumb = thumbnail_of(chapter, *page.loc, stats, page.digest, nullptr, &same);
        maker_matched[i] = same;
      } else {
        const std::size_t m = maker_of[i];
        // If the maker's bytes had changed or could not be read, the follower makes its own
        // thumbnail. If they matched but did not decode, the empty thumbnail is shared too, which
        // saves another vain attempt.
        const std::string* known =
            maker_matched[m] ? &report.groups[slots[m].group].pages[slots[m].page].thumb : nullptr;
        out.thumb = thumbnail_of(chapter, *page.loc, stats, page.digest, known);
      }
    });
  };
  // The makers' pass has to end before the followers' begins, because followers read the makers'
  // thumbnails and flags without a lock.
  if (auto r = made(makers, true); !r) return fail(r.error());
  if (auto r = made(followers, false); !r) return fail(r.error());

  // Only now may the groups move, as the slots address them by their earlier index. A group from 3
  // chapters with 3 pages precedes one from 2 chapters with 9; ties keep the order of their first
  // pages.
  std::stable_sort(report.groups.begin(), report.groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    if (a.chapters != b.chapters) return a.chapters > b.chapters;
    return a.pages.size() > b.pages.size();
  });
  for (std::size_t g = 0; g < report.groups.size(); ++g) report.groups[g].id = g;
  return {};
}

}  // namespace

// Digests A, none, B, A give {0, 3} and {2}. Groups of one are kept, because the similar stage
// needs them as candidates for joining.
std::vector<std::vector<std::size_t>> exact_groups(const std::vector<std::optional<Digest>>& digests) {
  std::vector<std::vector<std::size_t>> exact;
  std::unordered_map<Digest, std::size_t, DigestHash> by_digest;
  for (std::size_t i = 0; i < digests.size(); ++i) {
    if (!digests[i]) continue;
    auto [it, fresh] = by_digest.try_emplace(*digests[i], exact.size());
    if (fresh) exact.emplace_back();
    exact[it->second].push_back(i);
  }
  return exact;
}

std::vector<Candidate> exact_candidates(std::vector<std::vector<std::size_t>> exact) {
  std::vector<Candidate> out;
  for (auto& g : exact)
    if (g.size() >= 2) out.push_back({std::move(g), "exact"});
  return out;
}

std::vector<Candidate> similar_candidates(const std::vector<std::vector<std::size_t>>& exact,
                                          const std::vector<std::optional<std::uint64_t>>& hashes,
                                          std::uint32_t threshold, bool keep_exact) {
  // The elements joined here are exact groups, not pages. Closeness is passed along a chain: with
  // a threshold of 5 and distances A–B 4, B–C 5 and A–C 9, all three end in one cluster. Every
  // pair is compared, so the time grows with the square of the number of groups.
  Clusters clusters(exact.size());
  for (std::size_t i = 0; i < exact.size(); ++i) {
    if (!hashes[i]) continue;
    for (std::size_t j = i + 1; j < exact.size(); ++j)
      if (hashes[j] && static_cast<std::uint32_t>(hash_distance(*hashes[i], *hashes[j])) <= threshold)
        clusters.join(i, j);
  }
  std::vector<Candidate> out;
  for (const auto& members : clusters.groups()) {
    // The kind depends on the number of exact groups, not pages: two joined groups are "similar"
    // even if each also holds identical copies.
    Candidate c{{}, members.size() >= 2 ? "similar" : "exact"};
    for (std::size_t g : members) c.members.insert(c.members.end(), exact[g].begin(), exact[g].end());
    if (c.members.size() < 2) continue;
    if (members.size() == 1 && !keep_exact) continue;
    out.push_back(std::move(c));
  }
  return out;
}

namespace {

// A ZIP chapter listed without its directory is named with what was lost;
// an archive page that could not be read is named with its chapter.
std::vector<std::string> damaged_chapters(const std::vector<Chapter>& chapters,
                                          const std::vector<std::vector<PageLoc>>& locs,
                                          const std::vector<Page>& pages) {
  std::vector<std::string> out;
  std::vector<bool> named(chapters.size(), false);
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    const Chapter& ch = chapters[c];
    if (ch.kind != library::ChapterKind::Archive || !library::is_zip_archive(ch.path.native())) continue;
    // The first location tells how the whole chapter was listed. A ZIP chapter with no pages at
    // all is checked too, since it would otherwise leave no trace in the report.
    const bool walked = locs[c].empty() || !std::holds_alternative<library::PageZip>(locs[c].front());
    if (!walked) continue;
    if (auto what = library::chapter_damage(ch)) {
      out.push_back(std::move(*what));
      named[c] = true;
    }
  }
  // Keyed by chapter index in an ordered map, so the lines come out in chapter order.
  std::map<std::size_t, std::vector<std::string>> unread;
  for (const Page& p : pages) {
    const Chapter& ch = chapters[p.ref.chapter];
    // Chapters already named above get no second line. Loose pages are passed over, which also
    // leaves just the two archive kinds of location for the access below.
    if (p.digest || named[p.ref.chapter] || ch.kind != library::ChapterKind::Archive) continue;
    const PageLoc& loc = *p.loc;
    const std::string& entry = std::holds_alternative<library::PageZip>(loc) ? std::get<library::PageZip>(loc).name
                                                                             : std::get<library::PageOther>(loc).name;
    unread[p.ref.chapter].push_back(base::lossy_utf8(entry));
  }
  for (auto& [c, names] : unread) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    out.push_back(library::damage_line(
        chapters[c].path,
        std::to_string(names.size()) + (names.size() == 1 ? " page" : " pages") + " could not be read (" + list + ")"));
  }
  return out;
}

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
  // From here on locs must not change: each page keeps a pointer into it.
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

  if (auto read = read_digests(pages, chapters, threads, progress, stats); !read) return fail(read.error());
  // Must come before damaged_chapters: pages skipped by a cancel have no digest either and would
  // be reported as unreadable.
  if (cancelled()) return cancelled_report();
  report.damaged = damaged_chapters(chapters, locs, pages);
  std::vector<std::optional<Digest>> digests;
  digests.reserve(pages.size());
  // Pages without a digest keep their place, so position i still means pages[i] in every later
  // stage.
  for (const Page& p : pages) digests.push_back(p.digest);
  auto exact = exact_groups(digests);

  std::vector<Candidate> candidates;
  if (!options.similar) {
    candidates = exact_candidates(std::move(exact));
  } else {
    auto hashes = group_hashes(pages, exact, chapters, threads, progress, stats);
    if (!hashes) return fail(hashes.error());
    if (cancelled()) return cancelled_report();
    candidates = similar_candidates(exact, *hashes, options.threshold, options.exact);
  }
  // This stage does not poll the cancel flag, so a cancel arriving now still yields the full
  // report.
  if (auto d = describe_groups(candidates, pages, chapters, threads, stats, report); !d) return fail(d.error());
  return report;
}

}  // namespace varnel::dedup
