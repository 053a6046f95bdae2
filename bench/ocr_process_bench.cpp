// Page recognition as users wait for it, the shipped program beside
// `tesseract PAGE - --psm 3` (one OpenMP thread) on the same generated
// 1600×2400 pages (four panels with artwork and two balloons each; half
// PNG, half JPEG), in alternated passes:
// - fresh: one `varnel --invoke ocr_page` process per page;
// - warm: a `varnel --serve` process answering ocr_page over its loopback
//   command route, each request under a path of its own (a link to the
//   series) so that none is a cache hit.
// Counters: wall-time medians and spreads of each side and their ratio
// (`vs_reference`), the CPU time per page of each side (the children's, or
// the server's own) and their ratio, and the load average at the start and
// the end. VARNEL_EXE runs another build of the program.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"
#include "tests/served_cli.h"
#include "tests/translate/ocr/geometry_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

constexpr int kPages = 8;
constexpr int kLinks = 64;

fs::path g_root;
std::unique_ptr<testing::Served> g_served;

fs::path page_file(int page) {
  char name[16];
  std::snprintf(name, sizeof name, "%03d.%s", page + 1, page % 2 ? "jpg" : "png");
  return g_root / "Series/Ch 1" / name;
}

std::string args(const fs::path& series, int page) {
  return "{\"path\":\"" + series.string() + "\",\"chapterIndex\":0,\"pageIndex\":" + std::to_string(page) +
         ",\"rtl\":false,\"lang\":\"en\"}";
}

bool tesseract(int page) {
  return bench::run_all({{"env", "OMP_THREAD_LIMIT=1", "tesseract", page_file(page).string(), "-", "--psm", "3"}});
}

double children_cpu_s() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return s(r.ru_utime) + s(r.ru_stime);
}

// User and system time of a running process.
double process_cpu_s(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU medians of both sides per page, and their ratio.
void cpu_counters(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& theirs) {
  state.counters["ours_cpu_ms"] = bench::median(ours) * 1e3;
  state.counters["reference_cpu_ms"] = bench::median(theirs) * 1e3;
  if (bench::median(theirs) > 0) state.counters["cpu_vs_reference"] = bench::median(ours) / bench::median(theirs);
}

void BM_FreshProcessBesideTesseract(benchmark::State& state) {
  const std::string exe = bench::program(VARNEL_EXE);
  const std::string env_cache = "XDG_CACHE_HOME=" + (g_root / "fresh-cache").string();
  const std::string env_data = "XDG_DATA_HOME=" + (g_root / "fresh-data").string();
  int passes = -1, page = 0;
  std::vector<double> ours_cpu, theirs_cpu;
  auto timed_cpu = [](std::vector<double>& into, const std::function<bool()>& run) {
    const double before = children_cpu_s();
    const bool ok = run();
    into.push_back(children_cpu_s() - before);
    return ok;
  };
  bench::interleaved_pair(
      state,
      [&] {
        return timed_cpu(ours_cpu, [&] {
          return bench::run_all(
              {{"env", env_cache, env_data, exe, "--invoke", "ocr_page", args(g_root / "Series", page)}});
        });
      },
      [&] { return timed_cpu(theirs_cpu, [&] { return tesseract(page); }); }, [&] { page = (++passes / 2) % kPages; });
  cpu_counters(state, ours_cpu, theirs_cpu);
}

void BM_WarmServerBesideTesseract(benchmark::State& state) {
  if (g_served->port() == 0) {
    state.SkipWithError("the program did not serve");
    for (auto _ : state) {
    }
    return;
  }
  // Every page read once, so the engines are made before the timing.
  for (int p = 0; p < kPages; ++p)
    (void)g_served->call("ocr_page", nlohmann::ordered_json::parse(args(g_root / "Series", p)));
  int passes = -1, page = 0, link = 0;
  std::vector<double> ours_cpu, theirs_cpu;
  const pid_t server = g_served->pid();
  bench::interleaved_pair(
      state,
      [&] {
        const double before = process_cpu_s(server);
        const auto answer = g_served->call(
            "ocr_page",
            nlohmann::ordered_json::parse(args(g_root / ("Series-" + std::to_string(link++ % kLinks)), page)));
        ours_cpu.push_back(process_cpu_s(server) - before);
        return answer.contains("ok") && answer["ok"].is_array();
      },
      [&] {
        const double before = children_cpu_s();
        const bool ok = tesseract(page);
        theirs_cpu.push_back(children_cpu_s() - before);
        return ok;
      },
      [&] { page = (++passes / 2) % kPages; });
  cpu_counters(state, ours_cpu, theirs_cpu);
}

BENCHMARK(BM_FreshProcessBesideTesseract)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(16);
BENCHMARK(BM_WarmServerBesideTesseract)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(32);

}  // namespace

int main(int argc, char** argv) {
  g_root = bench::scratch_root("ocr-process-bench");
  fs::create_directories(g_root / "Series/Ch 1");
  for (int p = 0; p < kPages; ++p)
    std::ofstream(page_file(p), std::ios::binary) << testing::artwork_page(p, p % 2 ? ".jpg" : ".png");
  for (int k = 0; k < kLinks; ++k)
    fs::create_directory_symlink(g_root / "Series", g_root / ("Series-" + std::to_string(k)));
  fs::create_directories(g_root / "served");
  g_served = std::make_unique<testing::Served>(bench::program(VARNEL_EXE), g_root / "served");
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  g_served.reset();
  fs::remove_all(g_root);
  return 0;
}
