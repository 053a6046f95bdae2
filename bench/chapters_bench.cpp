// Chapter listing of a large series next to `find SERIES -maxdepth 2` on
// the same tree (1,000 chapter folders of 40 pages each), and the chapter
// numbers of a library of 2,000 small series (10 chapter folders of one
// page each) next to `find LIBRARY -mindepth 2 -maxdepth 2`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/model/chapter_cache.h"
#include "library/model/chapters.h"
#include "library/pages/pages.h"
#include "library/reader/reader_commands.h"
#include "library/scan/queries.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace varnel::library;

fs::path g_series;
fs::path g_library;
constexpr int kLibrarySeries = 2000;

void make_series(const fs::path& series, int chapters, int pages) {
  for (int c = 1; c <= chapters; ++c) {
    auto dir = series / ("Chapter " + std::to_string(c));
    fs::create_directories(dir);
    for (int p = 1; p <= pages; ++p) std::ofstream(dir / (std::to_string(1000 + p).substr(1) + ".jpg")) << "x";
  }
}

void run_find(benchmark::State& state, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("find could not be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_FindMaxdepth2(benchmark::State& state) { run_find(state, {"find", g_series.string(), "-maxdepth", "2"}); }

void BM_FindLibraryMindepth2(benchmark::State& state) {
  run_find(state, {"find", g_library.string(), "-mindepth", "2", "-maxdepth", "2"});
}

// chapter_numbers of every series, as the interface asks them (the cache
// holds far fewer series than the library); with more threads each takes
// its share, as the command's callers run side by side.
void BM_ChapterNumbersLibrary(benchmark::State& state) {
  const int step = state.threads();
  for (auto _ : state) {
    std::size_t total = 0;
    for (int i = 1 + state.thread_index(); i <= kLibrarySeries; i += step) {
      auto numbers = chapter_numbers((g_library / ("Series " + std::to_string(i))).string());
      if (numbers) total += numbers->size();
    }
    if (total != static_cast<std::size_t>(10 * ((kLibrarySeries - state.thread_index() + step - 1) / step)))
      state.SkipWithError("wrong chapter count");
  }
}

// The listing alone, as scans and an expired cache entry make it.
void BM_ListChapters(benchmark::State& state) {
  for (auto _ : state) {
    auto chapters = list_chapters_impl(g_series, true);
    if (chapters.size() != 1000) state.SkipWithError("wrong chapter count");
    benchmark::DoNotOptimize(chapters);
  }
}

// What reader_chapters does with a cold cache: list, then count every
// chapter's pages.
void BM_ReaderChaptersCold(benchmark::State& state) {
  for (auto _ : state) {
    auto chapters = list_chapters_impl(g_series, true);
    std::size_t pages = 0;
    for (const auto& c : chapters) pages += chapter_page_locs(c).size();
    if (pages != 40000) state.SkipWithError("wrong page count");
    benchmark::DoNotOptimize(pages);
  }
}

// The command's own work function, chapter list from the cache.
void BM_ReaderChaptersImpl(benchmark::State& state) {
  for (auto _ : state) {
    auto r = reader_chapters_impl(g_series.string());
    benchmark::DoNotOptimize(r);
  }
}

// A cache hit: one signature read and a lookup.
void BM_ListChaptersCachedHit(benchmark::State& state) {
  list_chapters_cached(g_series);
  for (auto _ : state) benchmark::DoNotOptimize(list_chapters_cached(g_series));
}

BENCHMARK(BM_FindMaxdepth2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListChapters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderChaptersCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderChaptersImpl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListChaptersCachedHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindLibraryMindepth2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChapterNumbersLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
  auto root = fs::temp_directory_path() / ("varnel-chapters-bench-" + std::to_string(getpid()));
  g_series = root / "Series";
  make_series(g_series, 1000, 40);
  g_library = root / "Library";
  for (int i = 1; i <= kLibrarySeries; ++i) make_series(g_library / ("Series " + std::to_string(i)), 10, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(root);
  return 0;
}
