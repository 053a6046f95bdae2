// The program's entry points beside Debian's own tools doing the least of
// the same job, one process per iteration:
//   --invoke cpu_count             beside /usr/bin/python3 -c pass
//   --serve to its first line      beside python3 -m http.server to its first line
//   --serve idle RSS               beside that server's idle RSS
//   --fetch of one stored CBZ page beside unzip -p of that page
// Each reference runs first; the program's benchmark reports `vs_reference`,
// its time (or RSS) over the reference's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"
#include "library/reader/b64url.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
using Clock = std::chrono::steady_clock;

const char* kPython = "/usr/bin/python3";
fs::path g_root;
std::string g_page_url;  // reader:// URL of the stored page
std::string g_cbz;

std::vector<std::string> serve_argv(bool reference) {
  if (reference) return {kPython, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", g_root};
  return {VARNEL_EXE, "--serve"};
}

using bench::time_runs;

void BM_PythonPass(benchmark::State& state) { time_runs(state, "invoke", true, {kPython, "-c", "pass"}); }
void BM_InvokeCpuCount(benchmark::State& state) {
  time_runs(state, "invoke", false, {VARNEL_EXE, "--invoke", "cpu_count"});
}
void BM_UnzipPage(benchmark::State& state) { time_runs(state, "fetch", true, {"unzip", "-p", g_cbz, "001.jpg"}); }
void BM_FetchPage(benchmark::State& state) {
  time_runs(state, "fetch", false, {VARNEL_EXE, "--fetch", g_page_url, "-o", "/dev/null"});
}

void serve_first_line(benchmark::State& state, bool reference) {
  double total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    bench::Piped p = bench::spawn_piped(serve_argv(reference));
    bool ok = bench::first_line(p);
    double s = bench::seconds_since(start);
    bench::stop(p);
    if (!ok) state.SkipWithError("no first line");
    state.SetIterationTime(s);
    total += s;
  }
  bench::report_pair(state, "serve", reference, total / static_cast<double>(state.iterations()));
}
void BM_HttpServerFirstLine(benchmark::State& state) { serve_first_line(state, true); }
void BM_ServeFirstLine(benchmark::State& state) { serve_first_line(state, false); }

// RSS two seconds after the first line, averaged over the iterations.
void serve_idle_rss(benchmark::State& state, bool reference) {
  double total = 0;
  for (auto _ : state) {
    bench::Piped p = bench::spawn_piped(serve_argv(reference));
    if (!bench::first_line(p)) state.SkipWithError("no first line");
    sleep(2);
    total += static_cast<double>(bench::rss_kib(p.pid)) / 1024.0;
    bench::stop(p);
  }
  double mib = total / static_cast<double>(state.iterations());
  state.counters["rss_mib"] = mib;
  bench::report_pair(state, "rss", reference, mib);
}
void BM_HttpServerIdleRss(benchmark::State& state) { serve_idle_rss(state, true); }
void BM_ServeIdleRss(benchmark::State& state) { serve_idle_rss(state, false); }

BENCHMARK(BM_PythonPass)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvokeCpuCount)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpServerFirstLine)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeFirstLine)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpServerIdleRss)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeIdleRss)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipPage)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchPage)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A series with one CBZ of ten stored 1600×2400 JPEG pages.
void make_library() {
  fs::path series = g_root / "lib" / "Series";
  fs::path pages = g_root / "pages";
  fs::create_directories(series);
  fs::create_directories(pages);
  std::vector<std::string> zip = {"zip", "-q", "-0", "-j", (series / "Chapter 1.cbz").string()};
  for (int i = 1; i <= 10; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.jpg", i);
    std::string page = (pages / name).string();
    std::string noise = (pages / "noise.v").string();
    if (!bench::run_all({{"vips", "gaussnoise", noise, "1600", "2400", "--seed", std::to_string(i)}}) ||
        !bench::run_all({{"vips", "copy", noise, page + "[Q=90]"}}))
      std::fputs("could not make the pages\n", stderr);
    zip.push_back(page);
  }
  if (!bench::run_all({zip})) std::fputs("could not make the CBZ\n", stderr);
  g_cbz = (series / "Chapter 1.cbz").string();
  g_page_url = "reader://localhost/?p=" + library::b64url_encode(series.string()) + "&c=0&pg=0";
}

}  // namespace

int main(int argc, char** argv) {
  g_root = bench::scratch_root("startup-bench");
  for (const char* var : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) setenv(var, (g_root / var).c_str(), 1);
  make_library();
  return bench::run_benchmarks(argc, argv, g_root);
}
