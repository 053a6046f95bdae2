// The music library and the `music` scheme beside reference tools, in one
// run so each pair compares on the same machine state:
//   - music_scan of 10,000 tagged MP3 files (warm), beside a python3-mutagen
//     scan of the same files, with `find` as the floor of the walk alone;
//   - random 2 MiB ranges of a 500 MB FLAC over one connection through
//     `varnel --serve`'s /music route, beside nginx serving the same file on
//     127.0.0.1, in alternate wrk rounds.
// Needs sox, lame, python3-mutagen, nginx-light and wrk (installed by hand,
// like opds_bench: installing nginx starts a system service). Counters:
// `vs_mutagen` (our time over mutagen's; aim at most 0.5) and
// `rps_vs_reference` (our rate over nginx's; aim at least 0.7).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/bench_spawn.h"
#include "bench/nginx.h"
#include "bench/wrk.h"
#include "library/reader/b64url.h"
#include "media/music.h"
#include "tests/http_client.h"
#include "tests/served_cli.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

constexpr int kFiles = 10'000;
constexpr std::uint64_t kFlacBytes = 500'000'000;
constexpr std::uint64_t kRange = 2 * 1024 * 1024;

fs::path g_root;
double g_mutagen = 0;

void make_files() {
  fs::path lib = g_root / "lib";
  fs::create_directories(lib);
  fs::path wav = g_root / "t.wav", mp3 = g_root / "t.mp3";
  std::string make =
      "sox -n -r 22050 -c 1 -b 16 '" + wav.string() + "' synth 1 sine 440 && lame --quiet '" + wav.string() + "' '" +
      mp3.string() +
      "' && /usr/bin/python3 -c \"import sys; from mutagen.id3 import "
      "ID3, TIT2, TPE1, TALB, TRCK; t = ID3(); t.add(TIT2(encoding=3, text='Song')); t.add(TPE1(encoding=3, "
      "text='Artist')); t.add(TALB(encoding=3, text='Album')); t.add(TRCK(encoding=3, text='3')); "
      "t.save(sys.argv[1])\" '" +
      mp3.string() + "'";
  if (std::system(make.c_str()) != 0) std::abort();
  for (int i = 0; i < kFiles; ++i) {
    fs::path dir = lib / ("Album " + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(dir);
    fs::copy_file(mp3, dir / (std::to_string(i) + ".mp3"));
  }
  int fd = ::open((g_root / "big.flac").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kFlacBytes)) != 0) std::abort();
  ::close(fd);
}

void BM_Find(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bench::run_all({{"find", (g_root / "lib").string(), "-name", "*.mp3"}});
    state.SetIterationTime(bench::seconds_since(start));
  }
}

void BM_MutagenScan(benchmark::State& state) {
  const std::string script =
      "import os, sys, mutagen\n"
      "n = 0\n"
      "for d, _, fs in os.walk(sys.argv[1]):\n"
      "  for f in fs:\n"
      "    m = mutagen.File(os.path.join(d, f))\n"
      "    n += m is not None and m.info.length > 0\n"
      "print(n)\n";
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!bench::run_all({{"/usr/bin/python3", "-c", script, (g_root / "lib").string()}}))
      state.SkipWithError("python3-mutagen failed");
    double s = bench::seconds_since(start);
    total += s;
    state.SetIterationTime(s);
  }
  g_mutagen = total / static_cast<double>(state.iterations());
}

void BM_MusicScan(benchmark::State& state) {
  music::scan({(g_root / "lib").string()});  // warm
  double total = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    n = music::scan({(g_root / "lib").string()}).size();
    double s = bench::seconds_since(start);
    total += s;
    state.SetIterationTime(s);
  }
  if (n != kFiles) state.SkipWithError("the scan missed files");
  if (g_mutagen > 0) state.counters["vs_mutagen"] = total / static_cast<double>(state.iterations()) / g_mutagen;
}

// A wrk script asking for random 2 MiB ranges of the FLAC at `target`.
std::string ranges_script(const std::string& name, const std::string& target, const std::string& token) {
  fs::path script = g_root / (name + ".lua");
  std::ofstream(script) << "math.randomseed(58)\nrequest = function()\n  local at = math.random(0, "
                        << kFlacBytes - kRange - 1 << ")\n  return wrk.format(\"GET\", \"" << target
                        << "\", {[\"Range\"] = \"bytes=\" .. at .. \"-\" .. (at + " << kRange - 1 << ")"
                        << (token.empty() ? "" : ", [\"X-Varnel-Token\"] = \"" + token + "\"") << "})\nend\n";
  return script.string();
}

// Random 2 MiB ranges over one keep-alive connection, as a player asks,
// from `varnel --serve`'s /music route and from nginx, in alternate rounds.
void BM_RangesBesideNginx(benchmark::State& state) {
  if (!bench::have_wrk_and_nginx()) {
    state.SkipWithError("wrk or nginx is not installed");
    for (auto _ : state) {
    }
    return;
  }
  testing::Served served(bench::program(VARNEL_EXE), g_root);
  served.call("music_set_roots", {{"roots", {g_root.string()}}});
  bench::Nginx nginx(g_root, bench::NginxOptions{});
  const std::string target = "/music/?p=" + library::b64url_encode((g_root / "big.flac").string());
  const std::string load = "-t1 -c1 -d3s -s ";
  bench::alternated_wrk(state, load + ranges_script("ours", target, served.token()),
                        "http://127.0.0.1:" + std::to_string(served.port()) + "/",
                        "http://127.0.0.1:" + std::to_string(nginx.port()) + "/",
                        load + ranges_script("nginx", "/big.flac", ""));
}

}  // namespace

BENCHMARK(BM_Find)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MutagenScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MusicScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RangesBesideNginx)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  g_root = fs::temp_directory_path() / ("varnel-music-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_root);
  make_files();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  fs::remove_all(g_root);
  return 0;
}
