// Chapter listing of a large series next to `find SERIES -maxdepth 2` on
// the same tree (1,000 chapter folders of 40 pages each).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "library/model/chapter_cache.h"
#include "library/model/chapters.h"
#include "library/pages/pages.h"
#include "library/reader/reader_commands.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace varnel::library;

fs::path g_series;

void make_series(const fs::path& series, int chapters, int pages) {
  for (int c = 1; c <= chapters; ++c) {
    auto dir = series / ("Chapter " + std::to_string(c));
    fs::create_directories(dir);
    for (int p = 1; p <= pages; ++p) std::ofstream(dir / (std::to_string(1000 + p).substr(1) + ".jpg")) << "x";
  }
}

void BM_FindMaxdepth2(benchmark::State& state) {
  std::string series = g_series.string();
  char* argv[] = {const_cast<char*>("find"), series.data(), const_cast<char*>("-maxdepth"), const_cast<char*>("2"),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("find could not be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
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

}  // namespace

int main(int argc, char** argv) {
  auto root = fs::temp_directory_path() / ("varnel-chapters-bench-" + std::to_string(getpid()));
  g_series = root / "Series";
  make_series(g_series, 1000, 40);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(root);
  return 0;
}
