// Saved translations: lookup and store on chapter files of 100 and 1,000
// pages beside `jq -c . FILE`, and the overview (list, total) over 100
// series of 30 chapters beside `du -sb` and one jq run over all files.
// `history_bench --peak` prints the peak resident set (kB) of a fresh
// process doing a list, a total, a lookup and a store on the largest file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_spawn.h"
#include "translate/history/history.h"
#include "translate/history/overview.h"
#include "translate/store_dirs.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

// Root handed to history::init. In peak mode it is the parent's directory, so the child reads the
// files the parent wrote.
fs::path g_data;

// Page and bubble numbers go into each string, so no two bubbles of a page or chapter are equal:
// page 7 with "out" starts at "out 7.0: the quick brown fox...".
std::vector<std::string> bubbles(std::uint64_t page, const char* what) {
  std::vector<std::string> out;
  for (int b = 0; b < 6; ++b)
    out.push_back(std::string(what) + " " + std::to_string(page) + "." + std::to_string(b) +
                  ": the quick brown fox jumps over the lazy dog");
  return out;
}

// Depends on n alone, so a benchmark can rebuild the texts and terms of a page on disk without
// reading it. The languages and engine set here must stay equal to the literals passed to lookup,
// "ja", "en" and "llm".
translate::history::SavedPage make_page(std::uint64_t n) {
  translate::history::SavedPage p;
  p.page = n;
  p.source = "ja";
  p.target = "en";
  p.engine = "llm";
  p.terms = {{"shinobi", "ninja"}};
  p.texts = bubbles(n, "text");
  p.out = bubbles(n, "out");
  p.at = 1700000000 + n;
  return p;
}

// A chapter file of `pages` pages written in one go.
fs::path make_chapter(const std::string& series, const std::string& key, std::uint64_t pages) {
  translate::history::ChapterFile f{series, key, {}};
  // Pages are numbered from 0, so a file of 1,000 pages ends at page 999, the one the lookups ask
  // for.
  for (std::uint64_t i = 0; i < pages; ++i) f.pages.push_back(make_page(i));
  auto file = *translate::history::chapter_file(series, key);
  fs::create_directories(file.parent_path());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is returned.
  std::ofstream(file, std::ios::binary) << translate::history::encode(f);
  return file;
}

std::string chapter_series(std::int64_t pages) { return "/bench/chapter-" + std::to_string(pages); }

void BM_Lookup(benchmark::State& state) {
  auto n = static_cast<std::uint64_t>(state.range(0));
  auto series = chapter_series(state.range(0));
  // The page with the highest number in the file, 99 or 999, built before the loop so that its
  // cost is not timed.
  auto want = make_page(n - 1);
  for (auto _ : state) {
    auto hit = translate::history::lookup(series, "c", n - 1, "ja", "en", "llm", want.texts, want.terms);
    if (!hit) state.SkipWithError("lookup missed");
    benchmark::DoNotOptimize(hit);
  }
}

void BM_Store(benchmark::State& state) {
  auto n = static_cast<std::uint64_t>(state.range(0));
  auto series = chapter_series(state.range(0));
  // Page 50 or 500 is already in the fixture with the same contents, so the page stored is one the
  // file has held from the start. Building it is part of the timing.
  for (auto _ : state) translate::history::store(series, "c", make_page(n / 2));
}

void BM_JqCompact(benchmark::State& state) {
  // The path is worked out once outside the loop, which leaves only the jq run in the timing.
  auto file = translate::history::chapter_file(chapter_series(state.range(0)), "c")->string();
  for (auto _ : state)
    if (!bench::run_all({{"jq", "-c", ".", file}})) state.SkipWithError("jq failed");
}

void BM_HistoryList(benchmark::State& state) {
  for (auto _ : state) {
    auto l = translate::history::list();
    // main writes 100 library series besides the two chapter ones, so a shorter list means the
    // fixture was not found.
    if (l.size() < 100) state.SkipWithError("series missing");
    benchmark::DoNotOptimize(l);
  }
}

void BM_HistoryTotal(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(translate::history::total());
}

// Collects the files for the single jq run and passes over paths containing "/bench/", which keeps
// the big chapter files out if their series name shows in the path.
std::vector<std::string> overview_files() {
  std::vector<std::string> files;
  for (auto& e : fs::recursive_directory_iterator(*translate::history::dir()))
    if (e.path().extension() == ".json" && e.path().string().find("/bench/") == std::string::npos)
      files.push_back(e.path());
  return files;
}

void BM_DuSb(benchmark::State& state) {
  for (auto _ : state)
    if (!bench::run_all({{"du", "-sb", translate::history::dir()->string()}})) state.SkipWithError("du failed");
}

void BM_JqAllFiles(benchmark::State& state) {
  std::vector<std::string> argv = {"jq", "-c", "."};
  // One jq process gets every path as an argument, so process start is paid once per iteration and
  // not once per file.
  for (auto& f : overview_files()) argv.push_back(f);
  for (auto _ : state)
    if (!bench::run_all({argv})) state.SkipWithError("jq failed");
}

BENCHMARK(BM_Lookup)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JqCompact)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryTotal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuSb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JqAllFiles)->Unit(benchmark::kMillisecond);

// VmHWM is the kernel's high-water mark for resident memory, in kB. The prefix is six characters
// long, and stol skips the blanks after it and stops before the unit. Gives -1 when there is no
// such line.
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Peak mode needs the data directory after the flag, as argv[2].
  bool peak = argc > 2 && std::strcmp(argv[1], "--peak") == 0;
  g_data =
      peak ? fs::path(argv[2]) : fs::temp_directory_path() / ("varnel-history-bench-" + std::to_string(::getpid()));
  translate::history::init(g_data);
  if (peak) {
    // This branch writes no fixture. The high-water mark never falls, so building 1,000 pages here
    // would be counted as memory used by the four calls.
    benchmark::DoNotOptimize(translate::history::list());
    benchmark::DoNotOptimize(translate::history::total());
    auto p = make_page(999);
    benchmark::DoNotOptimize(
        translate::history::lookup(chapter_series(1000), "c", 999, "ja", "en", "llm", p.texts, p.terms));
    translate::history::store(chapter_series(1000), "c", make_page(500));
    std::printf("%ld\n", peak_kb());
    return 0;
  }
  // Kept because the size of this file sets the memory bound printed at the end.
  auto largest = make_chapter(chapter_series(1000), "c", 1000);
  make_chapter(chapter_series(100), "c", 100);
  // 100 series of 30 chapters make 3,000 files, with 20 pages in each.
  for (int s = 0; s < 100; ++s)
    for (int c = 0; c < 30; ++c)
      make_chapter("/library/Series " + std::to_string(s), "Chapter " + std::to_string(c), 20);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  char self[4096];
  // readlink adds no terminating zero, so one byte is held back for it. On failure len is -1 and
  // self becomes an empty string.
  auto len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  self[len > 0 ? len : 0] = 0;
  // This process has already built fixtures and run benchmarks, so its own peak would say little
  // about the history calls; a new process starts with a fresh mark.
  std::string cmd = std::string(self) + " --peak '" + g_data.string() + "'";
  long kb = -1;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    // The child prints a single number. If nothing can be read, kb goes back to -1.
    if (std::fscanf(p, "%ld", &kb) != 1) kb = -1;
    ::pclose(p);
  }
  auto file_mb = static_cast<double>(fs::file_size(largest)) / (1 << 20);
  // kb is in units of 1,024 bytes, so 20,480 prints as 20.0 MB. The bound is printed for
  // comparison and not enforced: a 3 MB file gives 2 x 3 + 16 = 22 MB.
  std::printf("peak resident set: %.1f MB; largest file %.2f MB; bound 2 x file + 16 MB = %.1f MB\n", kb / 1024.0,
              file_mb, 2 * file_mb + 16);
  // The child used this directory too; pclose has waited for it to end, so it can go now.
  fs::remove_all(g_data);
  benchmark::Shutdown();
  return 0;
}
