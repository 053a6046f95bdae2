/*
 * Applies one edit of a series' pages to the disk and reports where the old pages and chapters
 * went. apply_impl drives it: plan_targets gives each kept page a file and a slot, encode_pages
 * and settle_names fix bytes and final names in memory, and only then do the backup, the staged
 * write and the renames follow. EditPlan carries the decisions between the steps, with
 * plan.assigns[k] standing for keep[k] throughout and Assign::page indexing the collected pages.
 * Once the renames are done the chapter list is read again, and map_outcome turns the planned
 * landing places into indices of that new list.
 */
#include "page_edit/apply.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <system_error>

#include "base/mutex.h"
#include "library/model/chapters.h"
#include "library/model/names.h"
#include "library/pages/page_epoch.h"
#include "library/reader/covers.h"
#include "library/util/path_text.h"
#include "library/util/worker_pool.h"
#include "page_edit/names.h"

namespace varnel::page_edit {
namespace fs = std::filesystem;
using library::path_text;

// The rows of remap are {old chapter, old page, new chapter, position in it}, the order
// landing_places builds and record_unmaps reads back; consumers depend on that order because the
// rows carry no keys.
ojson to_json(const PageEditResult& r) {
  ojson j = ojson::object();
  j["undoId"] = r.undoId;
  j["kept"] = r.kept;
  j["deleted"] = r.deleted;
  j["changedFiles"] = r.changedFiles;
  j["remap"] = r.remap;
  j["chapterMap"] = r.chapterMap;
  j["warnings"] = r.warnings;
  return j;
}

namespace {

constexpr const char* kChanged = "These pages changed on disk since the editor opened. Reopen it and try again.";
constexpr const char* kInvalid = "Invalid page list";
// A fraction of the page's side. With 0.45 cut from both opposite sides a tenth of the page is
// still left, so a crop can't come out empty. The message below spells out the 45%, so the two
// must change together.
constexpr float kCropLimit = 0.45f;
constexpr const char* kCropTooLarge =
    "A crop can cut at most 45% from each side of a page. Draw a smaller crop and save again.";

// Non-finite values pass this check on purpose of the split between the two helpers: normal_crop
// later turns them into 0.
bool crop_past_limit(const std::optional<std::array<float, 4>>& crop) {
  return crop && std::any_of(crop->begin(), crop->end(), [](float f) { return std::isfinite(f) && f > kCropLimit; });
}

// A name of nothing but whitespace comes back empty, which assign_volume_slots then refuses.
std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Pads but never cuts: pad(7, 4) gives "0007", pad(12345, 4) stays "12345".
std::string pad(std::uint64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Negative and non-finite sides become 0. A crop whose sides all stay below 0.001 counts as no
// crop, so the page isn't encoded again for it; once one side reaches 0.001 the smaller ones are
// kept as they are. For example {0.0005, 0, 0, 0} gives none, {0.2, -1, 0, 0} gives {0.2, 0, 0,
// 0}.
std::optional<Crop> normal_crop(const std::optional<std::array<float, 4>>& crop) {
  if (!crop) return std::nullopt;
  Crop c = *crop;
  bool any = false;
  for (auto& f : c) {
    f = std::isfinite(f) ? std::clamp(f, 0.0f, kCropLimit) : 0.0f;
    if (f >= 0.001f) any = true;
  }
  if (!any) return std::nullopt;
  return c;
}

// Brings any angle into 0 to 359 and then down to a quarter turn: -90 gives 270, 450 gives 90, 100
// gives 90. The added 360 is needed because % keeps the sign of a negative angle.
int normal_rotate(std::int32_t r) {
  int m = static_cast<int>(((static_cast<std::int64_t>(r) % 360) + 360) % 360);
  return m / 90 * 90;
}

// Compares the slot, not the final name, so plan_targets can use it before encode_pages has run.
bool keeps_in_place(const Assign& a, const UnitPage& src) {
  return a.name == src.name && a.file == src.file && a.rotate == 0 && !a.half && !a.crop;
}

// Valid only after encode_pages has set final_name.
bool changes_nothing(const Assign& a, const UnitPage& src) {
  return keeps_in_place(a, src) && a.final_name == src.name;
}

// What a folder or ZIP holds besides the unit's own pages.
Result<std::set<std::string>> foreign_names(const fs::path& file, bool in_archive, const std::set<std::string>& own,
                                            Sources& sources) {
  std::set<std::string> out;
  if (!in_archive) {
    std::error_code ec;
    fs::directory_iterator it(file, ec), end;
    // A folder that can't be listed counts as holding no foreign files, and a listing that breaks
    // off keeps the names found so far. A ZIP that can't be opened fails the edit instead.
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      // Loose pages are named by path, so an entry is recognised as the unit's own only when
      // path_text gives exactly the string held in UnitPage::name.
      auto name = path_text(it->path());
      if (!own.count(name)) out.insert(std::move(name));
    }
    return out;
  }
  if (!library::is_zip_archive(file.native())) return out;
  auto zip = open_zip(file, sources.zips());
  if (!zip) return fail(zip.error());
  for (std::uint64_t i = 0, n = (*zip)->count(); i < n; ++i)
    if (auto name = (*zip)->name(i); name && !own.count(*name)) out.insert(*name);
  return out;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Target of each kept entry: a chapter index, or a new volume's number;
// each chapter's pages must stay together.
Result<std::vector<std::size_t>> target_codes(const std::vector<UnitPage>& pages, const std::vector<PageEditKeep>& keep,
                                              EditPlan& plan) {
  const std::size_t n = pages.size();
  // The unit's distinct chapters in the order their first pages appear. This order, not the
  // numeric one, is what the kept entries are checked against below.
  std::vector<std::size_t> chapter_order;
  for (const auto& p : pages)
    if (std::find(chapter_order.begin(), chapter_order.end(), p.chapter) == chapter_order.end())
      chapter_order.push_back(p.chapter);
  plan.codes.assign(keep.size(), 0);
  plan.to_volume.assign(keep.size(), false);
  const bool targeted = std::any_of(keep.begin(), keep.end(), [](const auto& k) { return k.chapter || k.newVolume; });
  // One entry with a target makes a target compulsory for the rest, and a new volume wins over a
  // chapter when an entry has both. Entries whose trimmed volume names are equal share one volume;
  // its code is the name's index in plan.volume_names.
  if (targeted) {
    for (std::size_t k = 0; k < keep.size(); ++k) {
      if (keep[k].newVolume) {
        std::string name = trim(*keep[k].newVolume);
        auto it = std::find(plan.volume_names.begin(), plan.volume_names.end(), name);
        if (it == plan.volume_names.end()) it = plan.volume_names.insert(plan.volume_names.end(), name);
        plan.codes[k] = static_cast<std::uint64_t>(it - plan.volume_names.begin());
        plan.to_volume[k] = true;
      } else if (keep[k].chapter) {
        plan.codes[k] = *keep[k].chapter;
      } else {
        return fail(kInvalid);
      }
    }
  } else {
    // Without targets the chapters keep their page counts, and entries are dealt out by place, not
    // by the page they show. With pages 0 and 1 in chapter 3, pages 2 and 3 in chapter 4, and kept
    // ids 2, 0, 1, 3, the codes are 3, 3, 4, 4, so page 2 moves to chapter 3. The counts add up to
    // keep.size(), so k stays in range.
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (unsigned r = 0; r < plan.count[i]; ++r) plan.codes[k++] = pages[i].chapter;
  }
  std::optional<std::size_t> previous;
  for (std::size_t k = 0; k < keep.size(); ++k) {
    if (plan.to_volume[k]) continue;
    auto it = std::find(chapter_order.begin(), chapter_order.end(), plan.codes[k]);
    if (it == chapter_order.end()) return fail(kInvalid);
    auto pos = static_cast<std::size_t>(it - chapter_order.begin());
    // Chapters may be skipped but not returned to. With the order {3, 5}, the codes 3, 5, 3 fail
    // at the third entry, since place 0 follows place 1; 5, 3 fails as well. Entries bound for a
    // new volume are passed over and may stand anywhere.
    if (previous && pos < *previous) return fail("Each chapter's pages must stay together.");
    previous = pos;
  }
  return chapter_order;
}

Assign make_assign(const PageEditKeep& keep, fs::path file, std::string slot) {
  Assign a;
  a.file = std::move(file);
  a.name = std::move(slot);
  a.page = static_cast<std::size_t>(keep.id);
  a.crop = normal_crop(keep.crop);
  a.rotate = normal_rotate(keep.rotate);
  if (keep.half) a.half = *keep.half == "left" ? Half::Left : Half::Right;
  return a;
}

// A chapter's kept pages take its own names while they match one to one
// (a split page its two split names); else its names in order, the last
// one's sub-names for any extra.
void assign_chapter_slots(const std::vector<UnitPage>& pages, const std::vector<PageEditKeep>& keep, EditPlan& plan,
                          const std::vector<std::size_t>& chapter_order) {
  const std::size_t n = pages.size();
  plan.assigns.assign(keep.size(), Assign{});
  for (std::size_t c : chapter_order) {
    // E holds indices into keep, P indices into pages. P can't be empty, because chapter_order was
    // built from the pages themselves, but E is when the chapter's pages were all deleted or moved
    // away.
    std::vector<std::size_t> E, P;
    for (std::size_t k = 0; k < keep.size(); ++k)
      if (!plan.to_volume[k] && plan.codes[k] == c) E.push_back(k);
    if (E.empty()) continue;
    for (std::size_t i = 0; i < n; ++i)
      if (pages[i].chapter == c) P.push_back(i);
    std::vector<std::string> slots;
    for (std::size_t i : P) {
      // At most two entries can share an id, a left and a right half, because plan_targets refuses
      // more. A page kept as a single half counts once and so keeps its whole name.
      auto m = std::count_if(E.begin(), E.end(), [&](std::size_t k) { return keep[k].id == i; });
      if (m == 1) slots.push_back(pages[i].name);
      if (m == 2) {
        slots.push_back(split_name(pages[i].name, 1));
        slots.push_back(split_name(pages[i].name, 2));
      }
    }
    // The sizes differ exactly when a page from another chapter has come in, since such an entry
    // matches no page in P.
    if (slots.size() != E.size()) {
      slots.clear();
      if (E.size() <= P.size()) {
        for (std::size_t j = 0; j < E.size(); ++j) slots.push_back(pages[P[j]].name);
      } else {
        for (std::size_t j = 0; j + 1 < P.size(); ++j) slots.push_back(pages[P[j]].name);
        const std::string& last = pages[P.back()].name;
        // With 3 pages and 5 kept entries, the first two names are used as they are and the last
        // one yields the sub-names 000, 001 and 002, five slots in total. The last name itself
        // isn't used.
        for (std::size_t j = 0; j <= E.size() - P.size(); ++j) slots.push_back(sub_name(last, pad(j, 3)));
      }
    }
    const fs::path& file = pages[P.front()].file;
    // Slots follow the order of the chapter's old pages and are handed to the entries in their new
    // order, so a reorder moves content between names. Pages a, b, c kept as c, a give the slots
    // a, c: c's picture takes the name a, and a's takes c.
    for (std::size_t j = 0; j < E.size(); ++j) plan.assigns[E[j]] = make_assign(keep[E[j]], file, slots[j]);
  }
}

// New volumes sit beside the first page's file, numbered from 0001.
Result<void> assign_volume_slots(const std::vector<UnitPage>& pages, const std::vector<PageEditKeep>& keep,
                                 EditPlan& plan) {
  for (std::size_t v = 0; v < plan.volume_names.size(); ++v) {
    const std::string& N = plan.volume_names[v];
    if (N.empty() || N == "." || N == ".." || N.find_first_of("/\\") != std::string::npos)
      return fail("\u201c" + N + "\u201d can't be used as a volume name.");
    std::vector<std::size_t> E;
    for (std::size_t k = 0; k < keep.size(); ++k)
      if (plan.to_volume[k] && plan.codes[k] == v) E.push_back(k);
    // A volume name exists only because some entry asked for it, so E has at least one element.
    // That first entry's page decides both the parent folder and whether the volume is a .cbz or a
    // folder.
    const UnitPage& s = pages[keep[E.front()].id];
    const fs::path parent = s.file.parent_path();
    const fs::path volume = s.in_archive ? parent / (N + ".cbz") : parent / N;
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link also counts as taken. A path whose
    // status can't be read is refused too, since its type isn't not_found.
    if (fs::symlink_status(volume, ec).type() != fs::file_type::not_found)
      return fail(path_text(volume) + " already exists \u2014 pick another name for the new volume.");
    for (std::size_t j = 0; j < E.size(); ++j) {
      std::string file_name = pad(j + 1, 4) + "." + ext_of(pages[keep[E[j]].id].name);
      plan.assigns[E[j]] = make_assign(keep[E[j]], volume, s.in_archive ? file_name : path_text(volume / file_name));
    }
    plan.created.emplace_back(volume, s.in_archive);
  }
  return {};
}

// Where each old page lands: (chapter, page, target code, position among
// the target's pages); a deleted page takes its nearest kept neighbour's.
std::vector<std::array<std::uint64_t, 4>> landing_places(const std::vector<UnitPage>& pages,
                                                         const std::vector<PageEditKeep>& keep, const EditPlan& plan) {
  const std::size_t n = pages.size();
  // New volumes are shifted by NEW_VOLUME_BASE so that volume 0 and chapter 0 stay apart as map
  // keys. map_outcome undoes this when it knows the real indices.
  auto code_of = [&](std::size_t k) { return plan.to_volume[k] ? NEW_VOLUME_BASE + plan.codes[k] : plan.codes[k]; };
  std::map<std::uint64_t, std::uint64_t> next_position;
  std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> position(n);
  for (std::size_t k = 0; k < keep.size(); ++k) {
    const auto code = code_of(k);
    auto& at = position[plan.assigns[k].page];
    // A split page lands where the first of its kept halves does, though both halves take up a
    // position.
    if (!at) at = std::pair{code, next_position[code]};
    ++next_position[code];
  }
  std::vector<std::array<std::uint64_t, 4>> seed;
  for (std::size_t i = 0; i < n; ++i) {
    auto at = position[i];
    // A deleted page looks forward first and back only when nothing kept follows. With pages 0 to
    // 3 and only 0 and 2 kept, page 1 and page 3 both land on page 2's place. The search finds one
    // because plan_targets refuses an empty keep list.
    for (std::size_t j = i + 1; !at && j < n; ++j) at = position[j];
    for (std::size_t j = i; !at && j-- > 0;) at = position[j];
    seed.push_back({pages[i].chapter, pages[i].page, at->first, at->second});
  }
  return seed;
}

}  // namespace

// The pages' targets: which slot of which file each kept page takes, the
// new volumes, and where each old page lands. Reads nothing but the names.
Result<EditPlan> plan_targets(const std::vector<UnitPage>& pages, const std::vector<PageEditKeep>& keep) {
  EditPlan plan;
  const std::size_t n = pages.size();
  if (keep.empty()) return fail("Keep at least one page.");

  // How many kept entries show each page: 0 for deleted, 1 for whole or a single half, 2 for both
  // halves. The loop below refuses a repeated half, a repeated whole page, and a whole page along
  // with a half of it.
  plan.count.assign(n, 0);
  std::vector<bool> whole(n, false);
  std::vector<std::vector<Half>> halves(n);
  for (const auto& k : keep) {
    if (k.id >= n) return fail(kInvalid);
    if (crop_past_limit(k.crop)) return fail(kCropTooLarge);
    const auto i = static_cast<std::size_t>(k.id);
    if (k.half) {
      if (*k.half != "left" && *k.half != "right") return fail(kInvalid);
      Half h = *k.half == "left" ? Half::Left : Half::Right;
      if (whole[i] || std::find(halves[i].begin(), halves[i].end(), h) != halves[i].end()) return fail(kInvalid);
      halves[i].push_back(h);
    } else {
      if (plan.count[i] != 0) return fail(kInvalid);
      whole[i] = true;
    }
    ++plan.count[i];
  }
  plan.deleted = static_cast<std::uint64_t>(std::count(plan.count.begin(), plan.count.end(), 0u));

  auto targets = target_codes(pages, keep, plan);
  if (!targets) return fail(targets.error());
  assign_chapter_slots(pages, keep, plan, *targets);
  // Must follow assign_chapter_slots, which resets plan.assigns to its full size. It also checks
  // the disk for a volume of the same name.
  if (auto made = assign_volume_slots(pages, keep, plan); !made) return fail(made.error());

  plan.unchanged = plan.deleted == 0 && std::all_of(plan.assigns.begin(), plan.assigns.end(),
                                                    [&](const Assign& a) { return keeps_in_place(a, pages[a.page]); });
  // An unchanged plan has no seed, so map_outcome, which reads one seed per page, must not be
  // called with it.
  if (!plan.unchanged) plan.seed = landing_places(pages, keep, plan);
  return plan;
}

namespace {

// Turns, cuts and encodes the pages that change a few at a time, then sets
// every final name; the reads share one Sources, which is not for two
// threads at once.
Result<std::map<std::size_t, std::string>> encode_pages(const std::vector<UnitPage>& pages,
                                                        std::vector<Assign>& assigns, Sources& sources) {
  std::map<std::size_t, std::string> encoded;
  std::vector<std::size_t> todo;
  for (std::size_t k = 0; k < assigns.size(); ++k)
    if (assigns[k].rotate != 0 || assigns[k].half || assigns[k].crop) todo.push_back(k);
  // Each task writes only its own element, so the vector needs no lock, and errors are then
  // reported in the order of the entries whichever thread finished first.
  std::vector<Result<Transformed>> made(todo.size(), fail(""));
  base::Mutex read_mu;
  auto ran = library::for_each_parallel(todo.size(), library::scan_worker_count(), [&](std::size_t t) {
    const Assign& a = assigns[todo[t]];
    const UnitPage& src = pages[a.page];
    Result<std::string> bytes = fail("");
    {
      // The lock covers the read alone; transform_page runs outside it, so the costly part still
      // goes on in parallel.
      base::MutexLock lock(read_mu);
      bytes = sources.read(src);
    }
    if (!bytes) {
      made[t] = fail(bytes.error());
      return;
    }
    auto out = transform_page(*bytes, a.half, a.crop, a.rotate);
    made[t] = out ? std::move(out) : fail(src.name + ": " + out.error());
  });
  if (!ran) return fail(ran.error());
  for (std::size_t t = 0; t < todo.size(); ++t) {
    if (!made[t]) return fail(made[t].error());
    Assign& a = assigns[todo[t]];
    const std::string ext = made[t]->ext;
    a.final_name = ext == ext_of(a.name) ? a.name : with_ext(a.name, ext);
    encoded.emplace(todo[t], std::move(made[t]->bytes));
  }
  for (std::size_t k = 0; k < assigns.size(); ++k) {
    Assign& a = assigns[k];
    if (encoded.count(k)) continue;
    // A page that isn't encoded keeps its own format, so a .png page that takes a .jpg slot needs
    // its extension changed to match its bytes.
    const std::string ext = ext_of(pages[a.page].name);
    a.final_name = ext.empty() || ext == ext_of(a.name) ? a.name : with_ext(a.name, ext);
  }
  return encoded;
}

// What the edit touches; a final name that meets a foreign file or another
// page of its target falls back to its slot.
Result<std::set<fs::path>> settle_names(const std::vector<UnitPage>& pages, const std::vector<FileRef>& files,
                                        const std::vector<unsigned>& count, std::vector<Assign>& assigns,
                                        Sources& sources) {
  std::set<fs::path> touched;
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (count[i] == 0) touched.insert(pages[i].file);
  for (const auto& a : assigns)
    if (!changes_nothing(a, pages[a.page])) {
      touched.insert(a.file);
      touched.insert(pages[a.page].file);
    }
  // Only the unit's existing files are walked. New volumes hold nothing foreign, and their names
  // are numbered apart.
  for (const auto& [file, in_archive] : files) {
    if (!touched.count(file)) continue;
    std::set<std::string> own;
    for (const auto& p : pages)
      if (p.file == file) own.insert(p.name);
    auto foreign = foreign_names(file, in_archive, own, sources);
    if (!foreign) return fail(foreign.error());
    std::set<std::string> used;
    for (auto& a : assigns) {
      if (a.file != file) continue;
      // The first entry to claim a name gets it; a later one goes back to its slot name, even if
      // the extension then doesn't match the format. If that is taken as well, the edit fails
      // here, before anything is written.
      if (foreign->count(a.final_name) || used.count(a.final_name)) a.final_name = a.name;
      if (!used.insert(a.final_name).second) return fail("Two pages would share the name " + a.final_name);
    }
  }
  return touched;
}

// Drops what a failed staged write left: temporaries, new folders, the backup.
void discard_staging(const StagedLists& staged, const std::vector<FileRef>& created, const fs::path& backup_folder) {
  // Removes the backup too, so it may run only while the original pages are still in place. Once
  // commit_staged has begun, the backup is what Undo needs.
  for (const auto& [tmp, final] : staged.staged_pages) remove_quietly(tmp);
  for (const auto& [tmp, final] : staged.staged_archives) remove_quietly(tmp);
  std::error_code ec;
  for (const auto& [path, is_archive] : created)
    if (!is_archive) fs::remove_all(path, ec);
  if (!backup_folder.empty()) fs::remove_all(backup_folder, ec);
}

// The renames and removals, in a fixed order; a failure here keeps the
// backup and asks for Undo.
Result<void> commit_staged(const StagedLists& staged, const std::vector<UnitPage>& pages,
                           const std::set<fs::path>& touched) {
  auto step_failed = [](const std::error_code& ec) {
    return fail(ec.message() + " \u2014 use Undo to restore the original pages.");
  };
  std::error_code ec;
  for (const auto& [from, to] : staged.moves) {
    fs::rename(from, to, ec);
    if (ec) return step_failed(ec);
  }
  // Clears the old loose pages from the touched folders, even those meant to stay, so a page that
  // stays must already have been moved or staged. This has to come before the staged pages are
  // renamed: their final names often equal old page names, and a later removal would delete the
  // new pages.
  for (const auto& p : pages) {
    if (p.in_archive || !touched.count(p.file)) continue;
    if (fs::symlink_status(p.name, ec).type() == fs::file_type::not_found) continue;
    fs::remove(p.name, ec);
    if (ec) return step_failed(ec);
  }
  for (const auto& [from, to] : staged.staged_pages) {
    fs::rename(from, to, ec);
    if (ec) return step_failed(ec);
  }
  for (const auto& [from, to] : staged.staged_archives) {
    fs::rename(from, to, ec);
    if (ec) return step_failed(ec);
  }
  // The converted originals go only after the archives replacing them have been renamed into
  // place.
  for (const auto& path : staged.converted) {
    fs::remove(path, ec);
    if (ec) return step_failed(ec);
  }
  for (const auto& [path, is_archive] : staged.emptied) {
    if (is_archive) {
      fs::remove(path, ec);
      if (ec) return step_failed(ec);
    } else {
      std::error_code ignore;
      // A folder that still holds other files is left alone, and failing to remove an empty one
      // doesn't fail the edit.
      if (fs::is_empty(path, ignore) && !ignore) fs::remove(path, ignore);
    }
  }
  return {};
}

// The undo record's maps, written back once the new list is known.
void record_unmaps(const fs::path& backup_folder, const PageEditResult& result, const std::vector<bool>& in_remap,
                   const std::vector<unsigned>& count) {
  auto m = read_manifest(backup_folder);
  if (!m) return;
  m->unremap.clear();
  std::size_t r = 0;
  for (std::size_t i = 0; i < count.size(); ++i) {
    if (!in_remap[i]) continue;
    // r must advance for each row in remap, deleted pages included, or later rows would be paired
    // with the wrong page. Deleted pages get no way back, because their row points at a
    // neighbour's place: {1, 4, 2, 0} for a kept page is stored as {2, 0, 1, 4}.
    const auto& q = result.remap[r++];
    if (count[i] != 0) m->unremap.push_back({q[2], q[3], q[0], q[1]});
  }
  m->unchapter_map.clear();
  for (const auto& [i, j] : result.chapterMap) m->unchapter_map.push_back({j, i});
  // The copies' paths were read back absolute; they are stored so too.
  (void)write_manifest(backup_folder, *m);
}

}  // namespace

EditOutcome map_outcome(const EditPlan& plan, const std::vector<UnitPage>& pages,
                        const std::vector<library::Chapter>& before, const std::vector<library::Chapter>& after,
                        const std::vector<fs::path>& converted) {
  EditOutcome out;
  PageEditResult& result = out.result;
  const std::size_t n = pages.size();
  // A converted archive is listed under its .cbz name afterwards, so old paths are translated
  // before they are compared with the new list.
  auto converted_path = [&](const fs::path& p) {
    if (std::find(converted.begin(), converted.end(), p) == converted.end()) return p;
    return fs::path(p).replace_extension("cbz");
  };
  // Maps planned codes to indices in the new list. If a new volume sorts between chapters 1 and 2,
  // it becomes 2 and the old chapter 2 becomes 3, so a seed {2, 5, 2, 5} turns into {2, 5, 3, 5}.
  std::map<std::uint64_t, std::uint64_t> index_map;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const fs::path p = converted_path(before[i].path);
    for (std::size_t j = 0; j < after.size(); ++j)
      if (after[j].path == p && after[j].inner == before[i].inner) {
        result.chapterMap.push_back({i, j});
        index_map[i] = j;
        break;
      }
  }
  for (std::size_t v = 0; v < plan.created.size(); ++v) {
    const fs::path& volume = plan.created[v].first;
    std::optional<std::size_t> j;
    for (std::size_t x = 0; x < after.size() && !j; ++x)
      if (after[x].path == volume && !after[x].inner) j = x;
    if (!j) continue;
    index_map[NEW_VOLUME_BASE + v] = *j;
    auto first =
        std::find_if(plan.assigns.begin(), plan.assigns.end(), [&](const Assign& a) { return a.file == volume; });
    const fs::path source = converted_path(pages[first->page].file);
    for (std::size_t s = 0; s < after.size(); ++s)
      if (after[s].path == source) {
        if (*j < s)
          result.warnings.push_back("\u201c" + plan.volume_names[v] +
                                    "\u201d sorts before the volume it came from, so it reads first. Rename it so it "
                                    "sorts after (e.g. add a letter after the number: 01a).");
        break;
      }
  }
  // A page whose new place is not in the series list (a volume made
  // outside the series folder) is left out: its code is no chapter index.
  out.in_remap.assign(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    auto q = plan.seed[i];
    if (auto it = index_map.find(q[2]); it != index_map.end()) {
      q[2] = it->second;
    } else if (q[2] >= NEW_VOLUME_BASE) {
      continue;
    }
    result.remap.push_back(q);
    out.in_remap[i] = true;
  }
  return out;
}

Result<PageEditResult> apply_impl(const fs::path& series, const std::vector<std::uint64_t>& indices,
                                  const std::string& sig, const std::vector<PageEditKeep>& keep,
                                  const std::optional<std::string>& title, const ProgressFn& progress) {
  // The plan: nothing on disk changes.
  auto collected = collect_unit(series, indices);
  if (!collected) return fail(collected.error());
  const CollectedUnit& unit = *collected;
  const auto& pages = unit.pages;
  // The kept ids are positions in the page list, so they mean something only if that list is the
  // one the caller's signature was taken from.
  if (unit_sig(pages) != sig) return fail(kChanged);
  auto planned = plan_targets(pages, keep);
  if (!planned) return fail(planned.error());
  EditPlan& plan = *planned;
  // Returns before any backup is made, so the result carries no undo id set here.
  if (plan.unchanged) {
    PageEditResult unchanged;
    unchanged.kept = pages.size();
    return unchanged;
  }

  // The stage: new bytes and final names, still in memory.
  Sources sources;
  auto encoded = encode_pages(pages, plan.assigns, sources);
  if (!encoded) return fail(encoded.error());
  const auto files = unique_files(pages);
  auto touched = settle_names(pages, files, plan.count, plan.assigns, sources);
  if (!touched) return fail(touched.error());

  // The commit: backup, staged write, renames.
  Manifest manifest;
  manifest.title = title.value_or("");
  manifest.series_path = path_text(series);
  manifest.created = library::now_ms();
  manifest.kept = keep.size();
  manifest.deleted = plan.deleted;
  // From here on the disk changes. Encoding and name clashes were settled above, so those failures
  // cost no cleanup.
  auto undo_id = backup(files, *touched, plan.created, std::move(manifest));
  if (!undo_id) return fail(undo_id.error());
  auto backup_folder = backup_dir(*undo_id);
  passed_step("backed up");
  StagedLists staged;
  auto written = rewrite_targets(
      RewriteInput{files, plan.created, *touched, plan.assigns, pages, *encoded, sources, progress}, staged);
  if (!written) {
    discard_staging(staged, plan.created, backup_folder ? *backup_folder : fs::path());
    return fail(written.error());
  }
  passed_step("staged");
  // No cleanup on failure: some renames may already have happened, and the backup has to survive
  // for Undo.
  if (auto done = commit_staged(staged, pages, *touched); !done) return fail(done.error());
  passed_step("committed");

  // The record: the new list, the maps, the undo record.
  prune_backups();
  library::bump_epoch();
  library::forget_chapters(series);
  library::forget_series_covers(series);
  // Read only after the commit, because the indices in the result refer to the new order;
  // unit.list still holds the old one for map_outcome to compare.
  const auto after = library::list_chapters_impl(series, true);
  auto outcome = map_outcome(plan, pages, *unit.list, after, staged.converted);
  PageEditResult& result = outcome.result;
  result.undoId = *undo_id;
  result.kept = keep.size();
  result.deleted = plan.deleted;
  result.changedFiles = touched->size();
  if (backup_folder) record_unmaps(*backup_folder, result, outcome.in_remap, plan.count);
  return result;
}

}  // namespace varnel::page_edit
