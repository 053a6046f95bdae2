// The page editor beside the tools that do the same work, in one run:
//   reordering a 300-page 150 MB stored CBZ   vs  cp of it twice (backup + rewrite)
//   rotating 100 JPEGs of 2000 × 3000        vs  libvips rot + jpegsave Q 92
//   page_edit_info on 500 deflated pages     vs  libzip reading 256 KiB of each entry
//   page_edit_info on 600 stored pages, answered as the command's JSON text
//                                            vs  libzip reading 16 KiB of each entry
//   trim suggestions for 200 pages           vs  vipsthumbnail --size 600x600, same concurrency
//   undo of a 500 MB volume                  vs  cp of it
//   deleting one page of a 200-page CBZ      vs  zip -d on a copy, alternated
//   undoing that deletion                    vs  cp of the volume, alternated
// Bytes read and written (this process's rchar and wchar) and the peak
// memory of a rotation (a fresh process, VmHWM) are reported as counters.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_spawn.h"
#include "bench/page_jpeg.h"
#include "bench/stored_zip.h"
#include "library/image/page_decoders.h"
#include "library/model/chapter_cache.h"
#include "library/pages/page_epoch.h"
#include "library/util/worker_pool.h"
#include "page_edit/apply.h"
#include "page_edit/listing.h"
#include "page_edit/store.h"
#include "page_edit/trim.h"
#include "page_edit/undo.h"

namespace fs = std::filesystem;
using namespace varnel;

namespace {

// The static initializer runs once, on the first call, and also points the editor's undo store
// into the scratch folder, so a call here must come before any edit. main makes it before the
// first benchmark runs; the --rotate child sets its store path itself.
fs::path bench_root() {
  static const fs::path root = [] {
    auto p = bench::scratch_root("page-edit-bench");
    fs::create_directories(p / "store");
    library::set_page_edit_root_for_testing(p / "store");
    return p;
  }();
  return root;
}

// Each timed pass starts with nothing waiting to be written back, so one
// pass's writes do not slow the next one's.
void settle(benchmark::State& state) {
  state.PauseTiming();
  ::sync();
  state.ResumeTiming();
}

// Settles first, so a caller's loop body is this one call and the timed part is only the shell
// command.
void run(benchmark::State& state, const std::string& cmd) {
  settle(state);
  if (!bench::shell_ok(cmd)) state.SkipWithError(("failed: " + cmd).c_str());
}

// rchar and wchar of this process.
std::pair<std::uint64_t, std::uint64_t> io_bytes() {
  // The file holds "key: value" pairs, and reading by words leaves the colon on the key. The
  // counts cover the whole process, worker threads included, and rise with every read and write
  // call, whether or not the disk is touched.
  std::ifstream in("/proc/self/io");
  std::uint64_t r = 0, w = 0;
  for (std::string key; in >> key;) {
    std::uint64_t v = 0;
    in >> v;
    if (key == "rchar:") r = v;
    if (key == "wchar:") w = v;
  }
  return {r, w};
}

// A stored ZIP of `n` entries of `size` incompressible bytes named like pages.
fs::path stored_volume(const std::string& series, int n, std::size_t size) {
  fs::path dir = bench_root() / series;
  fs::path v = dir / "Vol 01.cbz";
  // An existing volume is returned whatever `n` and `size` say, so a series name must go with one
  // shape. That reuse gives a benchmark and its cp reference the same file.
  if (fs::exists(v)) return v;
  fs::create_directories(dir);
  std::mt19937_64 rng(7);
  std::vector<std::string> bodies;
  for (int i = 0; i < n; ++i) bodies.push_back(bench::random_bytes(size, rng));
  bench::write_stored_zip(v, bodies);
  return v;
}

// A folder chapter of `n` copies of one page JPEG.
fs::path jpeg_folder(const std::string& series, int n, int w, int h) {
  fs::path dir = bench_root() / series / "Ch 1";
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  const std::string page = bench::page_jpeg(w, h);
  for (int i = 0; i < n; ++i) {
    char name[32];
    // Zero-padded numbers from 0001 make name order the same as page order.
    std::snprintf(name, sizeof name, "%04d.jpg", i + 1);
    std::ofstream(dir / name, std::ios::binary) << page;
  }
  return dir;
}

// An entry's place in the list is the page's new position and its id is the page's present index.
// For n = 300 reversed, out[0].id is 299 and out[299].id is 0.
std::vector<page_edit::PageEditKeep> keeps(std::size_t n, bool reverse, int rotate) {
  std::vector<page_edit::PageEditKeep> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].id = reverse ? n - 1 - i : i;
    out[i].rotate = rotate;
  }
  return out;
}

// Lists the unit anew on each call, because apply_impl takes a signature of the pages as they are
// now and the pass before has changed them. `pages` must be the unit's full page count: a page
// missing from the keep list is deleted, which is how delete_first works.
Result<page_edit::PageEditResult> edit(const fs::path& series, std::size_t pages, bool reverse, int rotate) {
  auto unit = page_edit::collect_unit(series, {0});
  if (!unit) return fail(unit.error());
  return page_edit::apply_impl(series, {0}, page_edit::unit_sig(unit->pages), keeps(pages, reverse, rotate),
                               std::nullopt, {});
}

// The edit is discarded and not undone, so each pass reverses the order the last one left. The
// amount of data stays the same, which keeps the passes comparable.
void BM_ReorderStoredCbz300(benchmark::State& state) {
  fs::path v = stored_volume("reorder", 300, 500 * 1000);
  fs::path series = v.parent_path();
  std::uint64_t read = 0, written = 0;
  for (auto _ : state) {
    settle(state);
    auto [r0, w0] = io_bytes();
    auto r = edit(series, 300, true, 0);
    auto [r1, w1] = io_bytes();
    // The second I/O sample is taken before this pause, so dropping the undo record counts neither
    // as time nor as bytes.
    state.PauseTiming();
    if (!r)
      state.SkipWithError(r.error().c_str());
    else
      (void)page_edit::discard_impl(r->undoId);
    read += r1 - r0, written += w1 - w0;
    state.ResumeTiming();
  }
  // Mean per pass in units of 1,000,000 bytes: reading the volume of 300 × 500,000 bytes once
  // through adds about 150.
  state.counters["read_mb"] = static_cast<double>(read) / state.iterations() / 1e6;
  state.counters["written_mb"] = static_cast<double>(written) / state.iterations() / 1e6;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(v)));
}
BENCHMARK(BM_ReorderStoredCbz300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CpTwiceReference(benchmark::State& state) {
  fs::path v = stored_volume("reorder", 300, 500 * 1000);
  for (auto _ : state)
    run(state, "cp '" + v.string() + "' '" + (bench_root() / "a.cbz").string() + "' && cp '" + v.string() + "' '" +
                   (bench_root() / "b.cbz").string() + "'");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(v)));
}
BENCHMARK(BM_CpTwiceReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Rotates the 100 pages in a fresh process and prints its peak memory.
int rotate_child(const fs::path& series) {
  // The series lies directly under the parent's scratch root, so its parent folder leads to the
  // store the parent process already made. bench_root() is not called in this process.
  library::set_page_edit_root_for_testing(series.parent_path() / "store");
  library::init_decoders();
  auto r = edit(series, 100, false, 90);
  if (r) (void)page_edit::discard_impl(r->undoId);
  // The peak is a high-water mark, so printing it after the discard still covers the rotation. The
  // parent parses this number from standard output.
  bench::print_peak_rss_kb();
  return r ? 0 : 1;
}

// Each pass turns the pages the last one left: 2000 × 3000 in the first pass, 3000 × 2000 in the
// second.
void BM_Rotate100Jpegs(benchmark::State& state) {
  fs::path dir = jpeg_folder("rotate", 100, 2000, 3000);
  for (auto _ : state) {
    settle(state);
    auto r = edit(dir.parent_path(), 100, false, 90);
    state.PauseTiming();
    if (!r)
      state.SkipWithError(r.error().c_str());
    else
      (void)page_edit::discard_impl(r->undoId);
    state.ResumeTiming();
  }
  // The program starts itself again because this process's own peak already holds whatever earlier
  // benchmarks used. The link is resolved here, since inside the shell /proc/self/exe would name
  // the shell. All of this follows the timed loop and adds nothing to the result.
  const std::string cmd =
      "'" + fs::read_symlink("/proc/self/exe").string() + "' --rotate '" + dir.parent_path().string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  double kb = 0;
  if (p && std::fscanf(p, "%lf", &kb) == 1) state.counters["peak_rss_mb"] = kb / 1024.0;
  if (p) ::pclose(p);
}
BENCHMARK(BM_Rotate100Jpegs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_VipsRotReference(benchmark::State& state) {
  fs::path dir = jpeg_folder("rotate", 100, 2000, 3000);
  fs::path out = bench_root() / "rot";
  fs::create_directories(out);
  for (auto _ : state) {
    settle(state);
    for (const auto& e : fs::directory_iterator(dir)) {
      // A quarter turn reads the source by columns, which needs random access; a sequential open
      // only delivers rows from top to bottom. libvips works lazily, so most of the pixel work
      // happens while jpegsave pulls from `rot`.
      VipsImage *in = vips_image_new_from_file(e.path().c_str(), "access", VIPS_ACCESS_RANDOM, nullptr), *rot = nullptr;
      if (!in || vips_rot(in, &rot, VIPS_ANGLE_D90, nullptr) != 0 ||
          vips_jpegsave(rot, (out / e.path().filename()).c_str(), "Q", 92, nullptr) != 0)
        state.SkipWithError("vips failed");
      // `rot` stays null when the open or the rotation fails, so each object is released only if
      // it was made.
      if (rot) g_object_unref(rot);
      if (in) g_object_unref(in);
    }
  }
}
BENCHMARK(BM_VipsRotReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

fs::path deflated_volume() {
  fs::path dir = bench_root() / "info";
  fs::path v = dir / "Vol 01.cbz";
  if (fs::exists(v)) return v;
  fs::create_directories(dir);
  const std::string page = bench::page_jpeg(1200, 1800);
  int err = 0;
  zip_t* z = zip_open(v.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (int i = 0; i < 500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d.jpg", i + 1);
    // The last argument, 0, leaves the buffer with the caller. libzip reads it only in zip_close,
    // so `page` must live until then; one JPEG serves as all 500 entries.
    zip_source_t* src = zip_source_buffer(z, page.data(), page.size(), 0);
    auto idx = zip_file_add(z, name, src, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6);
  }
  zip_close(z);
  return v;
}

void BM_Info500Deflated(benchmark::State& state) {
  fs::path v = deflated_volume();
  for (auto _ : state) {
    // Drops what is cached for this series, so that every pass has to read the archive again and
    // not just the first.
    library::forget_chapters(v.parent_path());
    auto info = page_edit::info_impl(v.parent_path(), {0});
    // Checking a width as well as the count shows that page headers were really read and not just
    // the list of entries.
    if (!info || info->pages.size() != 500 || info->pages[0].width != 1200) state.SkipWithError("info failed");
  }
}
BENCHMARK(BM_Info500Deflated)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// libzip reading the first `want` bytes of every entry of `v`, once.
void libzip_read_heads(const fs::path& v, std::size_t want) {
  std::vector<char> buf(want);
  int err = 0;
  zip_t* z = zip_open(v.c_str(), ZIP_RDONLY, &err);
  for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) {
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_int64_t got = 0;
    // zip_fread may return less than asked, so it is called until the buffer is full. An entry
    // shorter than `want` ends the loop with 0, an error with a negative value. The count is of
    // unpacked bytes, also for deflated entries.
    while (got < static_cast<zip_int64_t>(buf.size())) {
      zip_int64_t k = zip_fread(f, buf.data() + got, buf.size() - got);
      if (k <= 0) break;
      got += k;
    }
    zip_fclose(f);
  }
  // Closes the archive without writing anything back.
  zip_discard(z);
}

void BM_LibzipHeadsReference(benchmark::State& state) {
  fs::path v = deflated_volume();
  for (auto _ : state) libzip_read_heads(v, 262144);
}
BENCHMARK(BM_LibzipHeadsReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The editor benchmark's volume: 600 stored pages of 500 × 750, eight
// different JPEGs repeated.
fs::path stored_pages_volume() {
  fs::path dir = bench_root() / "info600";
  fs::path v = dir / "Vol 01.cbz";
  if (fs::exists(v)) return v;
  fs::create_directories(dir);
  std::vector<std::string> looks;
  // The heights run from 750 to 757, which makes the eight JPEGs differ; each one then appears 75
  // times among the 600 pages.
  for (int k = 0; k < 8; ++k) looks.push_back(bench::page_jpeg(500, 750 + k));
  std::vector<std::string> bodies;
  for (int i = 0; i < 600; ++i) bodies.push_back(looks[i % 8]);
  bench::write_stored_zip(v, bodies);
  return v;
}

// Unlike the deflated case, nothing is forgotten between passes, so later ones may draw on what
// the first left cached. Building the JSON text is part of the measured time.
void BM_Info600StoredAnswer(benchmark::State& state) {
  fs::path v = stored_pages_volume();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto info = page_edit::info_impl(v.parent_path(), {0});
    if (!info || info->pages.size() != 600 || info->pages[0].width != 500) {
      state.SkipWithError("info failed");
      // Leaves the loop at once, because the line below dereferences `info`, which may hold an
      // error.
      break;
    }
    bytes = page_edit::to_json(*info).dump().size();
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_Info600StoredAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_LibzipFirstLookReference(benchmark::State& state) {
  fs::path v = stored_pages_volume();
  for (auto _ : state) libzip_read_heads(v, 16384);
}
BENCHMARK(BM_LibzipFirstLookReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Trim200(benchmark::State& state) {
  fs::path dir = jpeg_folder("trim", 200, 1600, 2400);
  std::vector<page_edit::TrimItem> items;
  for (std::uint64_t i = 0; i < 200; ++i) items.push_back({i, std::nullopt});
  for (auto _ : state) {
    auto r = page_edit::trim_impl(dir.parent_path(), {0}, items);
    if (!r || r->size() != 200) state.SkipWithError("trim failed");
  }
  // Reported on both sides, so that a reader can see the reference ran with the same number of
  // workers.
  state.counters["threads"] = library::scan_worker_count();
}
BENCHMARK(BM_Trim200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_VipsthumbnailReference(benchmark::State& state) {
  fs::path dir = jpeg_folder("trim", 200, 1600, 2400);
  fs::path out = bench_root() / "thumbs";
  fs::create_directories(out);
  const unsigned threads = library::scan_worker_count();
  // One command per worker, with the files dealt out in turn: with 8 workers each vipsthumbnail
  // process gets 25 of the 200 pages. The options go in once, when a list is still empty, and
  // vipsthumbnail replaces %s with the input's base name.
  std::vector<std::vector<std::string>> commands(threads);
  int i = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto& c = commands[i++ % threads];
    if (c.empty()) c = {"vipsthumbnail", "--size", "600x600", "-o", (out / "%s.png").string()};
    c.push_back(e.path().string());
  }
  for (auto _ : state)
    if (!bench::run_all(commands)) state.SkipWithError("vipsthumbnail failed");
  state.counters["threads"] = threads;
}
BENCHMARK(BM_VipsthumbnailReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Undo500MB(benchmark::State& state) {
  fs::path v = stored_volume("undo", 500, 1000 * 1000);
  for (auto _ : state) {
    // The edit to be undone is made and flushed to disk off the clock, so its writes do not slow
    // the undo. The undo puts the volume back, and the next pass starts from the same state.
    state.PauseTiming();
    auto r = edit(v.parent_path(), 500, true, 0);
    if (!r) state.SkipWithError(r.error().c_str());
    ::sync();
    state.ResumeTiming();
    if (r && !page_edit::undo_impl(r->undoId)) state.SkipWithError("undo failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(v)));
}
BENCHMARK(BM_Undo500MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Cp500MBReference(benchmark::State& state) {
  fs::path v = stored_volume("undo", 500, 1000 * 1000);
  for (auto _ : state) run(state, "cp '" + v.string() + "' '" + (bench_root() / "c.cbz").string() + "'");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(v)));
}
BENCHMARK(BM_Cp500MBReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A 200-page stored CBZ of 500 kB pages, and a pristine copy each pass
// starts from.
fs::path delete_volume() {
  fs::path v = stored_volume("delete", 200, 500 * 1000);
  fs::path pristine = bench_root() / "delete-pristine.cbz";
  // Copied only once, on the first call, while the volume is still unedited. Both benchmarks
  // restore the volume before they return, so later calls find it whole.
  if (!fs::exists(pristine)) fs::copy_file(v, pristine);
  return v;
}

void restore_pristine(const fs::path& v) {
  std::error_code ec;
  fs::copy_file(bench_root() / "delete-pristine.cbz", v, fs::copy_options::overwrite_existing, ec);
  // The file has been replaced without the editor's knowledge, so a cached listing could still
  // describe the shortened volume.
  library::forget_chapters(v.parent_path());
}

// Leaving a page out of the list is what deletes it: for n = 200 this gives 199 entries with ids 1
// to 199. `n` must be at least 1, since n - 1 is unsigned and would wrap at 0.
std::vector<page_edit::PageEditKeep> without_first(std::size_t n) {
  std::vector<page_edit::PageEditKeep> out(n - 1);
  for (std::size_t i = 1; i < n; ++i) out[i - 1].id = i;
  return out;
}

Result<page_edit::PageEditResult> delete_first(const fs::path& series) {
  auto unit = page_edit::collect_unit(series, {0});
  if (!unit) return fail(unit.error());
  return page_edit::apply_impl(series, {0}, page_edit::unit_sig(unit->pages), without_first(unit->pages.size()),
                               std::nullopt, {});
}

void BM_DeleteOnePageBesideZipD(benchmark::State& state) {
  const fs::path v = delete_volume(), copy = bench_root() / "zipd.cbz";
  std::string undo_id;
  bench::interleaved_pair(
      state,
      [&] {
        auto r = delete_first(v.parent_path());
        if (r) undo_id = r->undoId;
        // A successful call is not enough; a turn counts only if exactly one page went.
        return r && r->deleted == 1;
      },
      [&] {
        return bench::run_all({{"zip", "-qd", copy.string(), "0001.jpg"}});
      },
      [&] {
        // The id is discarded before it is cleared, and before the volume is overwritten. The zip
        // copy is taken last, from the restored volume, so both sides delete the first of the same
        // 200 pages.
        if (!undo_id.empty()) (void)page_edit::discard_impl(undo_id), undo_id.clear();
        restore_pristine(v);
        std::error_code ec;
        fs::copy_file(v, copy, fs::copy_options::overwrite_existing, ec);
      });
  // Drops the record of the last deletion, which no later reset may have picked up.
  if (!undo_id.empty()) (void)page_edit::discard_impl(undo_id);
  restore_pristine(v);
}
BENCHMARK(BM_DeleteOnePageBesideZipD)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

void BM_UndoDeleteBesideCp(benchmark::State& state) {
  const fs::path v = delete_volume(), copy = bench_root() / "undo-cp.cbz";
  std::string undo_id;
  bench::interleaved_pair(
      state, [&] { return !undo_id.empty() && static_cast<bool>(page_edit::undo_impl(undo_id)); },
      [&] {
        return bench::run_all({{"cp", v.string(), copy.string()}});
      },
      [&] {
        restore_pristine(v);
        auto r = delete_first(v.parent_path());
        undo_id = r ? r->undoId : std::string();
      });
  restore_pristine(v);
}
BENCHMARK(BM_UndoDeleteBesideCp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  // Checked before any other setup, so the child goes straight to the rotation and runs no
  // benchmarks.
  if (argc == 3 && std::string(argv[1]) == "--rotate") return rotate_child(argv[2]);
  // The libvips reference calls the library directly in this process, so it must be initialized
  // before the benchmarks start.
  if (VIPS_INIT(argv[0]) != 0) return 1;
  library::init_decoders();
  return bench::run_benchmarks(argc, argv, bench_root());
}
