// The flow file commands through the program beside coreutils, one process
// per iteration:
//   flow_copy_path of a 2 GB series of 2,000 files   beside cp -r
//   flow_move_path of a 1 GB series of 1,000 files onto a tmpfs (a move
//     across file systems: copy, then remove)        beside mv
// Each reference runs first; the program's benchmark reports `vs_reference`.
// The move needs a tmpfs mount (root); without one it is skipped. Data lives
// under /tmp/flows/bench and is removed at the end.
#include <benchmark/benchmark.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

const fs::path kRoot = "/tmp/flows/bench";
const fs::path kMount = kRoot / "tmpfs";

// `files` pages of 1 MB in chapters of 100, each page's bytes its own.
fs::path make_series(const std::string& name, int files) {
  const fs::path series = kRoot / name;
  if (fs::exists(series)) return series;
  std::mt19937_64 rng(11);
  std::string page(1 << 20, '\0');
  for (std::size_t i = 0; i < page.size(); i += 8) {
    auto v = rng();
    page.replace(i, 8, reinterpret_cast<const char*>(&v), 8);
  }
  for (int f = 0; f < files; ++f) {
    const fs::path ch = series / ("Chapter " + std::to_string(f / 100 + 1));
    fs::create_directories(ch);
    page.replace(0, sizeof f, reinterpret_cast<const char*>(&f), sizeof f);
    std::ofstream(ch / (std::to_string(1000 + f % 100).substr(1) + ".jpg"), std::ios::binary) << page;
  }
  return series;
}

std::string invoke_args(const std::string& key, const fs::path& path, const fs::path& dest) {
  return R"({")" + key + R"(":")" + path.string() + R"(","destDir":")" + dest.string() + R"("})";
}

using bench::time_runs;

void BM_CpR(benchmark::State& state) {
  const fs::path s = make_series("Copy Series", 2000), out = kRoot / "copies";
  fs::create_directories(out);
  time_runs(state, "copy", true, {"cp", "-r", s.string(), out.string() + "/"},
            [&] { fs::remove_all(out / s.filename()); });
}
void BM_FlowCopyPath(benchmark::State& state) {
  const fs::path s = make_series("Copy Series", 2000), out = kRoot / "copies";
  time_runs(state, "copy", false, {VARNEL_EXE, "--invoke", "flow_copy_path", invoke_args("path", s, out)},
            [&] { fs::remove_all(out / s.filename()); });
}

bool mounted() {
  static const bool ok = [] {
    fs::create_directories(kMount);
    return ::mount("tmpfs", kMount.c_str(), "tmpfs", 0, "size=1600m") == 0;
  }();
  return ok;
}

void move_back(const fs::path& s) {
  bench::run_all({{"mv", (kMount / s.filename()).string(), s.parent_path().string()}});
}

void BM_Mv(benchmark::State& state) {
  if (!mounted()) return state.SkipWithError("cannot mount a tmpfs (needs root)");
  const fs::path s = make_series("Move Series", 1000);
  time_runs(state, "move", true, {"mv", s.string(), kMount.string() + "/"}, [&] { move_back(s); });
}
void BM_FlowMovePath(benchmark::State& state) {
  if (!mounted()) return state.SkipWithError("cannot mount a tmpfs (needs root)");
  const fs::path s = make_series("Move Series", 1000);
  time_runs(state, "move", false, {VARNEL_EXE, "--invoke", "flow_move_path", invoke_args("path", s, kMount)},
            [&] { move_back(s); });
}

BENCHMARK(BM_CpR)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FlowCopyPath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FlowMovePath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  fs::create_directories(kRoot);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  if (mounted()) ::umount2(kMount.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(kRoot, ec);
  return 0;
}
