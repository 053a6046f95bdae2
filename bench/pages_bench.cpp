// Page answers of the reader scheme beside the plain tools:
// - a page of a stored-JPEG CBZ with a warm archive, next to a bare libzip
//   read of the same entry (open, read, close);
// - the first page of a 1 GiB CBZ, with the bytes the process read;
// - the first late page of a 150 MiB solid 7z (which extracts it) next to
//   `bsdtar -xf` of the same archive, and later pages next to a file read;
// - a page turn's two requests (reader_page, then the page image) on a
//   200-page stored CBZ, next to one bare libzip read of the entry;
// - chapter_page_landscape on a 200-page CBZ of large JPEGs, next to
//   `vipsheader` over the same pages extracted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "library/pages/archive_cache.h"
#include "library/reader/b64url.h"
#include "library/reader/reader_commands.h"
#include "library/reader/reader_scheme.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace varnel::library;

fs::path g_root;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    auto v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  s[0] = '\xff';
  s[1] = '\xd8';
  return s;
}

// A stored ZIP of `pages` entries "0001.jpg" … of `page_bytes` each,
// written by libzip. With `shared` every entry holds the same bytes, so a
// large archive needs only one page in memory.
void write_stored_zip(const fs::path& path, int pages, std::size_t page_bytes, bool shared) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  std::vector<std::string> bodies;
  bodies.reserve(shared ? 1 : pages);
  for (int i = 1; i <= pages; ++i) {
    if (!shared || bodies.empty()) bodies.push_back(random_bytes(page_bytes, static_cast<unsigned>(i)));
    const std::string& body = bodies.back();
    std::string name = std::to_string(10000 + i).substr(1) + ".jpg";
    zip_int64_t idx = zip_file_add(z, name.c_str(), zip_source_buffer(z, body.data(), body.size(), 0), 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) std::fprintf(stderr, "writing %s failed\n", path.c_str());
}

std::string url(const fs::path& series, int chapter, int page) {
  return "reader://localhost/?p=" + b64url_encode(series.string()) + "&c=" + std::to_string(chapter) +
         "&pg=" + std::to_string(page);
}

struct IoCounters {
  std::uint64_t rchar = 0, read_bytes = 0, syscr = 0;
};

IoCounters io_now() {
  IoCounters c;
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t v;
  while (in >> key >> v) {
    if (key == "rchar:") c.rchar = v;
    if (key == "read_bytes:") c.read_bytes = v;
    if (key == "syscr:") c.syscr = v;
  }
  return c;
}

int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- (1) warm CBZ page ----

fs::path cbz_series() { return g_root / "cbz"; }

void BM_CbzPageAnswer(benchmark::State& state) {
  auto u = url(cbz_series(), 0, 57);
  for (auto _ : state) {
    auto r = reader_scheme_response(u);
    if (r.status != 200) state.SkipWithError("page not served");
    benchmark::DoNotOptimize(r);
  }
}

// One entry read the plain way: open, locate, read, close.
std::string bare_libzip_read(const fs::path& path, const std::string& name) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  zip_int64_t idx = zip_name_locate(za, name.c_str(), 0);
  zip_stat_t st;
  zip_stat_index(za, idx, 0, &st);
  std::string buf(st.size, '\0');
  zip_file_t* f = zip_fopen_index(za, idx, 0);
  zip_fread(f, buf.data(), buf.size());
  zip_fclose(f);
  zip_discard(za);
  return buf;
}

void BM_CbzBareLibzip(benchmark::State& state) {
  auto path = cbz_series() / "Ch 1.cbz";
  for (auto _ : state) benchmark::DoNotOptimize(bare_libzip_read(path, "0058.jpg"));
}

// ---- (2) first page of a 1 GiB CBZ ----

void BM_BigCbzFirstPage(benchmark::State& state) {
  auto series = g_root / "big";
  auto u = url(series, 0, 0);
  IoCounters before{}, after{};
  std::size_t body = 0;
  for (auto _ : state) {
    before = io_now();
    auto r = reader_scheme_response(u);
    after = io_now();
    if (r.status != 200) state.SkipWithError("page not served");
    body = r.body.size();
  }
  state.counters["read_KiB"] = static_cast<double>(after.rchar - before.rchar) / 1024.0;
  state.counters["read_calls"] = static_cast<double>(after.syscr - before.syscr);
  state.counters["page_KiB"] = static_cast<double>(body) / 1024.0;
  state.counters["archive_MiB"] = static_cast<double>(fs::file_size(series / "Ch 1.cbz")) / 1048576.0;
}

// ---- (3) solid 7z ----

fs::path sz_series() { return g_root / "7z"; }

void BM_Solid7zFirstLatePage(benchmark::State& state) {
  auto u = url(sz_series(), 0, 10);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = g_root / ("cache-" + std::to_string(n++));
    archive_cache::testing::reset(cache / "archives");
    state.ResumeTiming();
    auto r = reader_scheme_response(u);
    if (r.status != 200) state.SkipWithError("page not served");
    state.PauseTiming();
    fs::remove_all(cache);
    state.ResumeTiming();
  }
}

void BM_Solid7zBsdtar(benchmark::State& state) {
  auto archive = (sz_series() / "Ch 1.7z").string();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto out = g_root / ("bsdtar-" + std::to_string(n++));
    fs::create_directories(out);
    state.ResumeTiming();
    if (run({"bsdtar", "-xf", archive, "-C", out.string()}) != 0) state.SkipWithError("bsdtar failed");
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}

void BM_Solid7zLaterPage(benchmark::State& state) {
  archive_cache::testing::reset(g_root / "cache-warm" / "archives");
  auto warm = reader_scheme_response(url(sz_series(), 0, 10));
  if (warm.status != 200) state.SkipWithError("page not served");
  int page = 20;
  for (auto _ : state) {
    auto r = reader_scheme_response(url(sz_series(), 0, page));
    page = page == 140 ? 20 : page + 1;
    if (r.status != 200) state.SkipWithError("page not served");
    benchmark::DoNotOptimize(r);
  }
}

// The same pages read as plain files, in the same rotation.
void BM_PlainFileRead(benchmark::State& state) {
  int page = 20;
  for (auto _ : state) {
    auto path = g_root / "src7z" / (std::to_string(10001 + page).substr(1) + ".jpg");
    page = page == 140 ? 20 : page + 1;
    std::ifstream in(path, std::ios::binary);
    std::string s(fs::file_size(path), '\0');
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    benchmark::DoNotOptimize(s);
  }
}

// ---- (4) a page turn ----

fs::path turn_series() { return g_root / "turn"; }

void BM_PageTurnPair(benchmark::State& state) {
  std::string series = turn_series().string();
  std::uint64_t page = 0;
  for (auto _ : state) {
    auto where = reader_page_impl(series, 0, page);
    if (!where) state.SkipWithError("no reader page");
    auto r = reader_scheme_response(where->src);
    if (r.status != 200) state.SkipWithError("page not served");
    benchmark::DoNotOptimize(r);
    page = (page + 1) % 200;
  }
}

void BM_PageTurnBareLibzip(benchmark::State& state) {
  auto path = turn_series() / "Ch 1.cbz";
  int page = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare_libzip_read(path, std::to_string(10001 + page).substr(1) + ".jpg"));
    page = (page + 1) % 200;
  }
}

// ---- (5) landscape pages ----

fs::path wide_series() { return g_root / "wide"; }

void BM_LandscapeCbz(benchmark::State& state) {
  std::string series = wide_series().string();
  for (auto _ : state) {
    auto flags = chapter_page_landscape_impl(series, 0);
    if (!flags || flags->size() != 200) state.SkipWithError("no flags");
    benchmark::DoNotOptimize(flags);
  }
}

void BM_LandscapeVipsheader(benchmark::State& state) {
  std::vector<std::string> argv = {"vipsheader"};
  for (int i = 1; i <= 200; ++i)
    argv.push_back((g_root / "wide-pages" / (std::to_string(10000 + i).substr(1) + ".jpg")).string());
  for (auto _ : state)
    if (run(argv) != 0) state.SkipWithError("vipsheader failed");
}

BENCHMARK(BM_CbzPageAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CbzBareLibzip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BigCbzFirstPage)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Solid7zFirstLatePage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Solid7zBsdtar)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Solid7zLaterPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageTurnPair)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageTurnBareLibzip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LandscapeCbz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LandscapeVipsheader)->Unit(benchmark::kMillisecond);

void make_fixtures() {
  // (1) 120 pages of 400 KiB, stored.
  fs::create_directories(cbz_series());
  write_stored_zip(cbz_series() / "Ch 1.cbz", 120, 400 * 1024, false);
  // (2) 1,024 pages of 1 MiB, stored.
  fs::create_directories(g_root / "big");
  write_stored_zip(g_root / "big" / "Ch 1.cbz", 1024, 1 << 20, true);
  // (3) 150 pages of 1 MiB in one solid 7z block.
  auto src = g_root / "src7z";
  fs::create_directories(src);
  for (int i = 1; i <= 150; ++i)
    std::ofstream(src / (std::to_string(10000 + i).substr(1) + ".jpg"), std::ios::binary)
        << random_bytes(1 << 20, 1000u + static_cast<unsigned>(i));
  fs::create_directories(sz_series());
  std::string list;
  if (run({"sh", "-c",
           "cd '" + src.string() + "' && 7z a -bd -ms=on -mx=1 '" + (sz_series() / "Ch 1.7z").string() + "' *.jpg"}) !=
      0)
    std::fprintf(stderr, "7z failed\n");
  // (4) 200 pages of 400 KiB, stored.
  fs::create_directories(turn_series());
  write_stored_zip(turn_series() / "Ch 1.cbz", 200, 400 * 1024, false);
  // (5) 200 noisy 2400x3520 JPEGs (every fifth one turned), stored.
  auto wide = g_root / "wide-pages";
  fs::create_directories(wide);
  fs::create_directories(wide_series());
  std::string v = (wide / "n.v").string(), big = (wide / "big.v").string(), rgb = (wide / "rgb.v").string();
  std::string tall = (wide / "tall.jpg").string(), turned = (wide / "turned.jpg").string();
  if (run({"vips", "gaussnoise", v, "150", "220", "--sigma", "50"}) != 0 ||
      run({"vips", "resize", v, big, "16"}) != 0 || run({"vips", "bandjoin", big + " " + big + " " + big, rgb}) != 0 ||
      run({"vips", "copy", rgb, tall + "[Q=90]"}) != 0 || run({"vips", "rot", tall, turned, "d90"}) != 0)
    std::fprintf(stderr, "vips failed\n");
  for (int i = 1; i <= 200; ++i)
    fs::copy_file(i % 5 ? tall : turned, wide / (std::to_string(10000 + i).substr(1) + ".jpg"));
  if (run({"sh", "-c",
           "cd '" + wide.string() + "' && zip -q -0 '" + (wide_series() / "Ch 1.cbz").string() + "' 0*.jpg"}) != 0)
    std::fprintf(stderr, "zip failed\n");
}

}  // namespace

int main(int argc, char** argv) {
  g_root = fs::temp_directory_path() / ("varnel-pages-bench-" + std::to_string(getpid()));
  make_fixtures();
  // Warm: chapter lists cached, archives in the page cache.
  reader_scheme_response(url(cbz_series(), 0, 0));
  reader_scheme_response(url(turn_series(), 0, 0));
  chapter_page_landscape_impl(wide_series().string(), 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_root);
  return 0;
}
