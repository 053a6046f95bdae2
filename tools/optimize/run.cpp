/*
 * Turns the loose page images and CBZ/ZIP archives below one folder into WebP or AVIF copies in an
 * "optimized ..." folder. optimize_images_impl collects and filters the sources and fills a Run,
 * whose atomic counters the worker threads share; loose pages go through the pool first, then the
 * archives one after another, with only the page encoding of each batch spread over the workers.
 * Outputs are written under a ".part" name and renamed when whole, so an output that already
 * exists counts as done and a repeated run carries on where the last one ended. Raising
 * OPTIMIZE_CANCEL ends a run early but as a success with `cancelled` set, while an error ends it
 * with a message.
 */
#include "tools/optimize/run.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

#include "base/errno_text.h"
#include "base/mutex.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "library/archive/run_journal.h"
#include "library/archive/scratch_file.h"
#include "library/archive/zip_writer.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/pages/archive.h"
#include "library/pages/damage.h"
#include "library/util/path_text.h"
#include "library/util/worker_pool.h"
#include "shell/commands.h"
#include "tools/optimize/collect.h"
#include "tools/optimize/reencode.h"

namespace varnel::optimize {

// The code here only reads this flag, so one left raised makes the next run stop before its first
// page.
std::atomic<bool> OPTIMIZE_CANCEL{false};

namespace {

using library::archive::ZipReader;

// Relaxed order is enough because the flag publishes no other data; a worker that sees it a little
// late merely finishes one more step.
bool cancel_raised() { return OPTIMIZE_CANCEL.load(std::memory_order_relaxed); }

// An errno of 0 becomes EIO, so a failure never carries the text for "no error".
std::string errno_message() { return base::errno_text(errno ? errno : EIO); }

// Follows symbolic links, and gives nothing for a folder or another special file as well as for a
// missing path.
std::optional<std::uint64_t> size_of_file(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool is_file(const fs::path& p) { return size_of_file(p).has_value(); }

Result<void> make_parents(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(ec.message());
  return {};
}

// `bytes` into "<dest>.part", renamed over `dest`; the temporary is gone
// on failure.
Result<void> write_in_place_of(const fs::path& dest, std::string_view bytes) {
  // ".part" is appended, not swapped for the extension, so 01.webp is written as 01.webp.part in
  // the same folder, where the rename stays within one file system and replaces the target in one
  // step.
  fs::path temp = dest;
  temp += ".part";
  errno = 0;
  FILE* f = std::fopen(temp.c_str(), "wbe");
  if (!f) return fail(errno_message());
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Saved before fclose, which may change errno and hide why the write fell short.
  const int write_errno = errno;
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here after a
  // complete fwrite; the close result counts as much as the write.
  const bool closed = std::fclose(f) == 0;
  std::string why;
  if (!wrote || !closed)
    why = base::errno_text(wrote ? (errno ? errno : EIO) : (write_errno ? write_errno : EIO));
  else if (std::rename(temp.c_str(), dest.c_str()) != 0)
    why = errno_message();
  if (why.empty()) return {};
  std::remove(temp.c_str());
  return fail(why);
}

// Takes the extension without its dot, and an empty one removes it. Only the last extension is
// replaced: "a.b.jpg" with "webp" gives "a.b.webp".
fs::path with_ext(fs::path p, std::string_view ext) {
  p.replace_extension(ext.empty() ? std::string() : "." + std::string(ext));
  return p;
}

// Names that lose their page when two sources differ only by extension:
// in each group of one stem, the source already in the output format (else
// the first in order) is converted, the others keep their own name.
template <class Name>
std::vector<bool> kept_under_own_name(std::size_t n, Name name, std::string_view format) {
  // The key is the whole relative name without its extension, so pages of the same stem in
  // different folders do not meet. For WebP output, 01.jpg and 01.png would both become 01.webp:
  // 01.jpg comes first and is converted, 01.png is flagged. With 01.webp also present, that one is
  // converted and both others are flagged.
  std::map<std::string, std::vector<std::size_t>> by_stem;
  for (std::size_t i = 0; i < n; ++i) by_stem[with_ext(fs::path(name(i)), "").string()].push_back(i);
  std::vector<bool> own(n, false);
  for (auto& [stem, members] : by_stem) {
    // A stem used once cannot collide, so its page is always free to change extension.
    if (members.size() < 2) continue;
    std::size_t main = members.front();
    for (std::size_t i : members)
      if (lower_ext(fs::path(name(i))) == format) {
        main = i;
        break;
      }
    for (std::size_t i : members)
      if (i != main) own[i] = true;
  }
  return own;
}

// One archive entry on its way through a batch: read_batch fills `bytes` or sets `raw`,
// encode_batch turns the bytes of a page into `out`, and write_batch uses whichever applies.
struct Slot {
  std::string bytes;
  Reencoded out;
  bool raw = false;  // an entry too large to hold, copied as it is stored
};

// The part file of an archive being written: the writer dropped and the
// file removed on every way out but the final rename.
struct PartFile {
  fs::path path;
  std::unique_ptr<library::archive::ZipWriter> writer;
  bool kept = false;
  PartFile(fs::path p, std::unique_ptr<library::archive::ZipWriter> w) : path(std::move(p)), writer(std::move(w)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    // The writer goes before the file is removed, so nothing still writes to the path at that
    // point.
    writer.reset();
    if (!kept) std::remove(path.c_str());
  }
};

}  // namespace

// Positions in the returned list differ from archive indexes once an entry is dropped, so each
// item carries its own index for reading. Folder entries and entries whose name cannot be had are
// left out.
std::vector<ArchiveItem> archive_items(const ZipReader& reader) {
  std::vector<ArchiveItem> items;
  for (std::uint64_t i = 0; i < reader.count(); ++i) {
    auto n = reader.name(i);
    if (!n || n->ends_with('/') || n->ends_with('\\')) continue;
    std::string fixed = *n;
    const bool image = library::is_image_name(fixed);
    // Backslashes become slashes for pages only, so that fs::path sees their folders when the
    // extension and stem are worked out; other entries keep the name they came with.
    if (image) std::replace(fixed.begin(), fixed.end(), '\\', '/');
    items.push_back({i, fixed, image});
  }
  return items;
}

std::set<std::size_t> own_name_items(const std::vector<ArchiveItem>& items, std::string_view format) {
  // Sorts positions, not items, because the choice within a stem depends on name order while the
  // output keeps archive order. The flags come back in sorted order and are mapped through
  // by_name, so the set holds positions in `items`, not archive indexes.
  std::vector<std::size_t> by_name;
  for (std::size_t k = 0; k < items.size(); ++k)
    if (items[k].image) by_name.push_back(k);
  std::sort(by_name.begin(), by_name.end(),
            [&](std::size_t a, std::size_t b) { return items[a].name < items[b].name; });
  const auto own_sorted = kept_under_own_name(
      by_name.size(), [&](std::size_t i) { return items[by_name[i]].name; }, format);
  std::set<std::size_t> own;
  for (std::size_t i = 0; i < by_name.size(); ++i)
    if (own_sorted[i]) own.insert(by_name[i]);
  return own;
}

namespace {

// The state of one run. The counters are atomic because pool workers add to them; `req` and
// `progress` are references and must outlive the run.
struct Run {
  const OptimizeRequest& req;
  EncodeSettings settings;
  const ProgressFn& progress;
  fs::path out_dir;
  unsigned workers = 1;
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> done{0}, skipped{0}, failed{0}, input_bytes{0}, output_bytes{0}, files{0}, images{0};
  std::vector<VolumeOptimizeStat> volumes;  // the archive phase is one thread
  std::vector<std::string> damaged;         // likewise

  void step(std::uint64_t n, const std::string& label) {
    // fetch_add returns the old count, so adding n gives the count with this step in it: 7 done
    // and n = 1 reports 8. Workers call this at the same time, so `progress` must bear concurrent
    // calls and may see the numbers out of order.
    const std::uint64_t now = done.fetch_add(n) + n;
    if (progress) progress(now, total, label);
  }

  Result<void> loose(const std::vector<fs::path>& images_in) {
    const auto own = kept_under_own_name(
        images_in.size(), [&](std::size_t i) { return images_in[i].lexically_relative(req.path).string(); },
        settings.format);
    base::Mutex mu;
    std::string first_error;  // guarded by mu
    std::atomic<bool> stop{false};
    auto one = [&](std::size_t i) -> Result<void> {
      // After a cancel or another page's error the remaining pages return at once as successes,
      // without being counted; pages already under way run to their end.
      if (cancel_raised() || stop.load()) return {};
      const fs::path& src = images_in[i];
      const fs::path rel = src.lexically_relative(req.path);
      const std::string label = name_text(src, "page");
      const std::string ext = lower_ext(src);
      const fs::path target = out_dir / rel;
      // A converted page may have ended under either of two names, since the encoder can keep the
      // source bytes and extension. For 01.jpg to WebP, an existing 01.webp or 01.jpg means it is
      // done. A page that keeps its own name has just the one target.
      const bool exists =
          own[i] ? is_file(target) : is_file(with_ext(target, settings.format)) || is_file(with_ext(target, ext));
      if (exists) {
        skipped.fetch_add(1);
        step(1, label);
        return {};
      }
      int error = 0;
      auto bytes = base::read_file(src, &error);
      if (!bytes) return fail(base::errno_text(error ? error : EIO));
      // A flagged page is copied unchanged, and its `ext` goes unused because the destination is
      // then `target` itself.
      Reencoded r = own[i] ? Reencoded{*bytes, src.extension().string(), false, false}
                           : optimized_or_passthrough(*bytes, ext, settings);
      // A page that failed to convert is still written with its source bytes, so it counts in
      // `failed` and in `images` too, and does not stop the run.
      if (r.failed) failed.fetch_add(1);
      const fs::path dest = own[i] ? target : with_ext(target, r.ext);
      if (auto made = make_parents(dest); !made) return made;
      input_bytes.fetch_add(bytes->size());
      output_bytes.fetch_add(r.bytes.size());
      if (auto w = write_in_place_of(dest, r.bytes); !w) return w;
      files.fetch_add(1);
      images.fetch_add(1);
      step(1, label);
      return {};
    };
    auto pooled = library::for_each_parallel(images_in.size(), workers, [&](std::size_t i) {
      auto r = one(i);
      // Page errors do not travel through the pool: the first is kept under the lock and `stop`
      // holds back the pages not yet begun. The pool's own failure is checked separately
      // afterwards.
      if (!r) {
        stop.store(true);
        base::MutexLock lock(mu);
        if (first_error.empty()) first_error = r.error();
      }
    });
    if (!pooled) return pooled;
    base::MutexLock lock(mu);
    if (!first_error.empty()) return fail(first_error);
    return {};
  }

  // One archive; false in the result when it was abandoned by a cancel.
  Result<bool> archive(const fs::path& src, std::uint64_t weight) {
    if (cancel_raised()) return false;
    const std::string name = name_text(src, "archive");
    const fs::path dest = with_ext(out_dir / src.lexically_relative(req.path), "cbz");
    // The final name appears only through the rename at the end, so a file there is taken as
    // finished. Its whole weight is stepped at once, and its sizes go into the volume list but not
    // into the run's byte totals.
    if (is_file(dest)) {
      skipped.fetch_add(1);
      step(weight, name);
      auto in = size_of_file(src), out_size = size_of_file(dest);
      if (in && out_size) volumes.push_back({name, *in, *out_size, true});
      return true;
    }
    if (auto made = make_parents(dest); !made) return fail(made.error());
    auto src_size = size_of_file(src);
    if (!src_size) return fail(errno_message());
    std::string why;
    auto reader = ZipReader::open(src, &why);
    if (!reader) {
      // A chapter cut short is named and left as it is; the others go on.
      if (auto what = library::zip_damage(src)) {
        damaged.push_back(library::damage_line(src, *what));
        step(weight, name);
        return true;
      }
      return fail("Could not open " + library::path_text(src) + ": " + why);
    }
    const auto items = archive_items(*reader);
    const auto own = own_name_items(items, settings.format);

    // Declared before `part` on purpose: locals are destroyed in reverse order, and the writer
    // holds callbacks that read from this scratch file, so the writer has to go first.
    auto scratch = library::archive::ScratchFile::create(dest.parent_path());
    if (!scratch) return fail("Could not make a temporary file in " + library::path_text(dest.parent_path()));
    fs::path part_path = dest;
    part_path.replace_extension("cbz.part");
    library::archive::RunJournal journal("optimize", src.parent_path());
    // The path is handed to the journal before the file is created, so there is no moment when the
    // part file exists without the journal having been told of it.
    journal.part(part_path);
    auto created = library::archive::ZipWriter::create(part_path);
    if (!created) return fail(created.error());
    PartFile part{std::move(part_path), std::move(*created)};

    // Limits how many entries are held in memory at once, while giving each worker about four
    // pages per batch. With 8 workers a batch is 32 entries, so 100 items go as 32, 32, 32 and 4.
    const std::size_t batch = std::max<std::size_t>(4, std::size_t{4} * workers);
    for (std::size_t at = 0; at < items.size(); at += batch) {
      if (cancel_raised()) return false;
      const std::size_t end = std::min(items.size(), at + batch);
      auto slots = read_batch(*reader, items, at, end, name);
      if (!slots) return fail(slots.error());
      if (auto r = encode_batch(items, own, at, *slots, name); !r) return fail(r.error());
      // The batch's decoded pages are freed: hand the memory back, so that
      // a long archive does not creep up through the allocator's arenas.
      malloc_trim(0);
      // Three outcomes: an error fails the run, false means a cancel, and in both cases `part`
      // removes the unfinished file on return.
      auto written = write_batch(*part.writer, *reader, *scratch, items, own, at, *slots);
      if (!written) return fail(written.error());
      if (!*written) return false;
    }
    // Page callbacks fail with "cancelled" once the flag is up, so a failed finish during a cancel
    // is reported as a cancel and not as an error.
    auto finished = part.writer->finish();
    part.writer.reset();
    if (!finished) {
      if (cancel_raised()) return false;
      return fail(finished.error());
    }
    if (std::rename(part.path.c_str(), dest.c_str()) != 0) return fail(errno_message());
    // Set only after the rename has worked; from here on the destructor must leave the path alone.
    part.kept = true;
    auto out_size = size_of_file(dest);
    if (!out_size) return fail(errno_message());
    input_bytes.fetch_add(*src_size);
    output_bytes.fetch_add(*out_size);
    files.fetch_add(1);
    volumes.push_back({name, *src_size, *out_size, false});
    return true;
  }

  // The entries of a batch read in order; a page that fails names the entry
  // and why, another entry that cannot be held is copied raw instead.
  Result<std::vector<Slot>> read_batch(const ZipReader& reader, const std::vector<ArchiveItem>& items, std::size_t at,
                                       std::size_t end, const std::string& name) {
    // Slots are indexed from the start of the batch: item k sits in slot k - at, and the later
    // steps use the same offset.
    std::vector<Slot> slots(end - at);
    for (std::size_t k = at; k < end; ++k) {
      library::archive::ReadFailure why{};
      auto bytes = reader.read(items[k].index, library::archive::MAX_ENTRY_BYTES, &why);
      // Losing a page would damage the book, so an unreadable page fails the archive, whereas any
      // other entry can still be passed on in its stored form.
      if (!bytes && !items[k].image) {
        slots[k - at].raw = true;
        continue;
      }
      if (!bytes)
        return fail("Could not read " + items[k].name + " in " + name + ": " +
                    library::archive::read_failure_text(why));
      slots[k - at].bytes = std::move(*bytes);
    }
    return slots;
  }

  Result<void> encode_batch(const std::vector<ArchiveItem>& items, const std::set<std::size_t>& own, std::size_t at,
                            std::vector<Slot>& slots, const std::string& name) {
    // Each call touches only its own slot, and `items` and `own` are only read, so no lock is
    // needed. Slots keep their places, whatever order the pages finish in.
    return library::for_each_parallel(slots.size(), workers, [&](std::size_t j) {
      const ArchiveItem& it = items[at + j];
      if (it.image) {
        Slot& s = slots[j];
        const std::string ext = lower_ext(fs::path(it.name));
        s.out = own.count(at + j) ? Reencoded{std::move(s.bytes), fs::path(it.name).extension().string(), false, false}
                                  : optimized_or_passthrough(s.bytes, ext, settings);
        s.bytes = std::string();
        images.fetch_add(1);
        if (s.out.failed) failed.fetch_add(1);
      }
      // Entries that are not pages are stepped too, since the total counts archive entries and not
      // just images.
      step(1, name);
    });
  }

  // The batch into the writer, every entry stored and dated 1980-01-01:
  // pages through the scratch file, other entries from their bytes. False
  // when a cancel came first.
  Result<bool> write_batch(library::archive::ZipWriter& writer, const ZipReader& reader,
                           library::archive::ScratchFile& scratch, const std::vector<ArchiveItem>& items,
                           const std::set<std::size_t>& own, std::size_t at, std::vector<Slot>& slots) {
    // Goes by position and not by completion, so the new archive keeps the entry order of the
    // source.
    for (std::size_t k = at; k < at + slots.size(); ++k) {
      if (cancel_raised()) return false;
      const ArchiveItem& it = items[k];
      Result<void> added;
      if (!it.image) {
        Slot& slot = slots[k - at];
        added = slot.raw ? writer.add_raw(it.name, reader, it.index)
                         : writer.add_bytes(it.name, std::move(slot.bytes), false);
      } else {
        Reencoded& out = slots[k - at].out;
        // A page takes the extension of the bytes it ended up with: ch1/01.jpg becomes
        // ch1/01.webp, or stays .jpg when the source was kept. A flagged page keeps its full name.
        const std::string entry = own.count(k) ? it.name : with_ext(fs::path(it.name), out.ext).string();
        auto offset = scratch.append(out.bytes);
        if (!offset) {
          added = fail(offset.error());
        } else {
          // The callback captures the offset and size by value because the page's bytes are given
          // up below and the slots end with the batch; it reads the page back from the scratch
          // file whenever the writer asks.
          const std::uint64_t off = *offset, size = out.bytes.size();
          library::archive::ScratchFile* sf = &scratch;
          added = writer.add(
              entry,
              [sf, off, size]() -> Result<std::string> {
                if (cancel_raised()) return fail("cancelled");
                std::string bytes;
                if (auto r = sf->read(off, size, bytes); !r) return fail(r.error());
                return bytes;
              },
              false);
        }
        out.bytes = std::string();
      }
      if (!added) return fail(added.error());
    }
    return true;
  }
};

}  // namespace

std::string normalized_format(std::string_view format) { return library::ascii_lower(base::trim_white_space(format)); }

// Clamped before the cast, since 300 cast directly would wrap to 44; here it gives 100, and 0
// gives 1.
std::uint8_t clamped_quality(unsigned quality) { return static_cast<std::uint8_t>(std::clamp(quality, 1u, 100u)); }

unsigned optimize_worker_count(unsigned wanted, unsigned processors) {
  return library::tool_worker_count(wanted, processors);
}

// When the chosen folder is itself named like an output folder, the result goes beside it instead
// of nesting inside it. The comparison with the parent covers the root, whose parent_path is
// itself.
fs::path optimize_output_base(const fs::path& folder) {
  const std::string name = folder.filename().string();
  const fs::path parent = folder.parent_path();
  if (base::is_valid_utf8(name) && library::is_volume_output_dir_name(name) && !parent.empty() && parent != folder)
    return parent;
  return folder;
}

// For example "optimized cbz (webp, grayscale)". Quality and size limits are not part of the name,
// so a run that differs only in those shares the folder and skips the outputs already there.
std::string optimize_output_name(bool archives, std::string_view format, bool grayscale) {
  std::string label(format);
  if (grayscale) label += ", grayscale";
  return std::string("optimized ") + (archives ? "cbz" : "images") + " (" + label + ")";
}

json to_json(const OptimizeResult& r) {
  json volumes = json::array();
  for (const auto& v : r.volumes)
    volumes.push_back(
        {{"name", v.name}, {"input_bytes", v.input_bytes}, {"output_bytes", v.output_bytes}, {"skipped", v.skipped}});
  json out = {{"output_dir", r.output_dir},
              {"files", r.files},
              {"images", r.images},
              {"skipped", r.skipped},
              {"failed", r.failed},
              {"cancelled", r.cancelled},
              {"input_bytes", r.input_bytes},
              {"output_bytes", r.output_bytes},
              {"volumes", volumes}};
  // The key is present only when there is something to list, so readers must accept its absence.
  if (!r.damaged.empty()) out["damaged"] = r.damaged;
  return out;
}

Result<OptimizeResult> optimize_images_impl(const OptimizeRequest& req, const ProgressFn& progress) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing; it is reported as
  // not a folder.
  if (!fs::is_directory(req.path, ec)) return fail("Not a folder: " + library::path_text(req.path));
  const std::string format = normalized_format(req.format);
  if (format != "webp" && format != "avif") return fail("Choose WebP or AVIF output");
  const fs::path base = optimize_output_base(req.path);

  std::vector<fs::path> loose, archives;
  if (auto r = collect_images_recursive(req.path, loose); !r) return fail(r.error());
  // A fixed order makes the choice between pages of one stem repeatable, because the first in
  // order is the one converted.
  std::sort(loose.begin(), loose.end());
  if (auto r = collect_cbz_recursive(req.path, archives); !r) return fail(r.error());
  std::sort(archives.begin(), archives.end());
  if (loose.empty() && archives.empty()) {
    auto others = other_archive_formats(req.path);
    if (!others.empty()) {
      std::string names;
      for (const auto& o : others) names += (names.empty() ? "" : "/") + o;
      return fail("Nothing to optimize: this series is in " + names +
                  " format, which the image optimizer can't re-encode (only loose images and CBZ/ZIP).");
    }
    return fail("No image files or CBZ/ZIP archives found.");
  }

  Run run{req, EncodeSettings{format, req.max_width, req.max_height, req.quality, req.grayscale}, progress};
  run.settings.quality = clamped_quality(req.quality);
  // Named before the selection below is applied, so a run on selected units of a folder uses the
  // same output folder as a run on all of it.
  run.out_dir = base / optimize_output_name(!archives.empty(), format, req.grayscale);

  // An absent or empty selection means everything. Loose images and archives are matched by
  // separate key kinds, and keys that match nothing are ignored as long as something remains.
  if (req.only && !req.only->empty()) {
    const std::set<std::string> keys(req.only->begin(), req.only->end());
    std::erase_if(loose, [&](const fs::path& p) { return !keys.count(optimize_unit_key(req.path, p, false)); });
    std::erase_if(archives, [&](const fs::path& p) { return !keys.count(optimize_unit_key(req.path, p, true)); });
    if (loose.empty() && archives.empty())
      return fail("None of the selected volumes/chapters were found in this folder.");
  }

  std::vector<std::uint64_t> weights;
  for (const auto& a : archives) weights.push_back(count_zip_entries(a));
  // Progress counts one unit per loose page and per archive entry: 10 pages with archives of 200
  // and 180 entries make 390. This comes after the selection so that dropped units do not count.
  run.total = loose.size();
  for (auto w : weights) run.total += w;
  run.workers = optimize_worker_count(req.threads, parallel_threads());

  // Loose pages go through "{page}.part" files inside the output folder.
  std::optional<library::archive::RunJournal> journal;
  if (!loose.empty()) {
    journal.emplace("optimize", req.path);
    journal->part(run.out_dir);
  }
  if (auto r = run.loose(loose); !r) return fail(r.error());
  // A cancel makes `loose` return success, so it has to be looked for here. If it comes during an
  // archive, the false result is ignored and the following calls return at their first check.
  if (!cancel_raised())
    for (std::size_t i = 0; i < archives.size(); ++i)
      if (auto r = run.archive(archives[i], std::max<std::uint64_t>(weights[i], 1)); !r) return fail(r.error());

  OptimizeResult out;
  // Read at the end, so a flag raised after the last unit also marks the result as cancelled.
  out.cancelled = cancel_raised();
  // Archives ran in path order; sorting by name lists them for display, and stability keeps path
  // order among equal names from different folders.
  std::stable_sort(run.volumes.begin(), run.volumes.end(),
                   [](const VolumeOptimizeStat& a, const VolumeOptimizeStat& b) { return a.name < b.name; });
  out.volumes = std::move(run.volumes);
  out.damaged = std::move(run.damaged);
  out.output_dir = library::path_text(run.out_dir);
  out.files = run.files;
  out.images = run.images;
  out.skipped = run.skipped;
  out.failed = run.failed;
  out.input_bytes = run.input_bytes;
  out.output_bytes = run.output_bytes;
  out.workers = run.workers;
  return out;
}

}  // namespace varnel::optimize
