// The catalog server beside nginx and vipsthumbnail, in one run, each pair
// on the same files:
//   - a 1 GiB stored CBZ downloaded by curl (rate in MiB/s; our server's
//     resident memory growth while it streams, `rss_growth_mib`);
//   - random pages of a 300-page CBZ under wrk -c32 (requests per second),
//     nginx serving the same pages extracted to files;
//   - 200 cold volume covers fitted into 400×600 by three concurrent
//     clients, beside vipsthumbnail --size 400x600 in three processes.
// nginx (`apt-get install nginx-light wrk`; not in the project's package list,
// since installing nginx starts a system service) runs on 127.0.0.1 from a
// configuration made here and is stopped at
// the end. Each benchmark of ours reports `vs_nginx` or `vs_vipsthumbnail`:
// its rate over the reference's (higher is better).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zip.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_spawn.h"
#include "bench/nginx.h"
#include "library/thumbs/thumbs.h"
#include "opds/server.h"
#include "tests/http_client.h"
#include "tests/library/page_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

// Both the size of the file and the byte count that download() turns into a rate, so the two agree
// only while make_library() makes the volume exactly this long.
constexpr std::uint64_t kBigBytes = 1ull << 30;
constexpr int kPages = 300;
constexpr int kCovers = 200;
constexpr int kConcurrency = 3;

fs::path g_root;
std::uint16_t g_nginx = 0, g_opds = 0;
OpdsServer g_server;
// Each reference benchmark writes it and the benchmark of ours registered after it divides by it.
// It stays 0 until a reference has run, and the ratio counter is then left out.
double g_ref = 0;  // the last reference's rate

using bench::free_port;

// Makes a repeatable picture: noise at a sixteenth of the size, enlarged 16 times into soft blobs,
// so a 1120×1600 page starts as 70×100 samples. The same seed gives the same noise.
std::string jpeg(int seed, int w, int h) {
  VipsImage *noise = nullptr, *big = nullptr, *u8 = nullptr, *rgb = nullptr;
  vips_gaussnoise(&noise, w / 16, h / 16, "mean", 128.0, "sigma", 40.0, "seed", seed, nullptr);
  vips_resize(noise, &big, 16.0, "kernel", VIPS_KERNEL_CUBIC, nullptr);
  vips_cast_uchar(big, &u8, nullptr);
  VipsImage* bands[] = {u8, u8, u8};
  vips_bandjoin(bands, &rgb, 3, nullptr);
  void* buf = nullptr;
  size_t len = 0;
  vips_jpegsave_buffer(rgb, &buf, &len, "Q", 85, nullptr);
  std::string out(static_cast<const char*>(buf), len);
  // The buffer comes from GLib's allocator, so g_free must release it, after its bytes were copied
  // into the string.
  g_free(buf);
  // libvips computes pixels lazily, so the whole chain is released only after the save has pulled
  // them through. Each output holds one reference of ours.
  for (VipsImage* im : {noise, big, u8, rgb}) g_object_unref(im);
  return out;
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A stored ZIP of (name, bytes).
void write_cbz(const fs::path& p, const std::vector<std::pair<std::string, const std::string*>>& entries) {
  fs::create_directories(p.parent_path());
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, bytes] : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
    // strings behind the pointers must outlive this function's loop.
    zip_source_t* src = zip_source_buffer(z, bytes->data(), bytes->size(), 0);
    zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  zip_close(z);
}

// Builds the three series under lib, plus the loose pages and covers for the references. VIPS_INIT
// has to come before the first jpeg() call.
void make_library() {
  VIPS_INIT("opds_bench");
  // The big volume is sparse: both servers read the same holes.
  fs::path big = g_root / "lib/Big/volumes cbz/Big.cbz";
  fs::create_directories(big.parent_path());
  // ftruncate extends the empty file without writing data. It reads as zeros and holds no ZIP
  // structure, which is enough for whole-file downloads.
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kBigBytes)) != 0) std::abort();
  ::close(fd);

  std::vector<std::string> distinct;
  // All ten images are in place before any address is taken, since a later push_back could move
  // the strings and leave the pointers in pages dangling.
  for (int i = 0; i < 10; ++i) distinct.push_back(jpeg(i, 1120, 1600));
  std::vector<std::pair<std::string, const std::string*>> pages;
  for (int i = 0; i < kPages; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.jpg", i);
    // Ten images fill 300 pages in turn: page 123 holds image 3, in the archive and in the loose
    // file alike.
    pages.emplace_back(name, &distinct[i % distinct.size()]);
    write_file(g_root / "pages" / name, distinct[i % distinct.size()]);
  }
  write_cbz(g_root / "lib/Pages/volumes cbz/Pages.cbz", pages);

  for (int i = 0; i < kCovers; ++i) {
    // Seeds from 100 up keep the covers apart from the page images, and each volume gets a picture
    // of its own.
    std::string img = jpeg(100 + i, 1600, 2400);
    // Adding 1000 and dropping the first digit pads to three places: 7 becomes 1007, then 007.
    // BM_OpdsCovers builds its URLs by the same rule.
    std::string name = "Cover " + std::to_string(1000 + i).substr(1);
    write_file(g_root / "covers" / (name + ".jpg"), img);
    write_cbz(g_root / "lib/Covers/volumes cbz" / (name + ".cbz"), {{"001.jpg", &img}});
  }
}

void start_opds() {
  g_opds = free_port();
  opds::StartOptions o;
  o.roots = {(g_root / "lib").string()};
  o.port = g_opds;
  o.bind = "local";
  auto r = opds::start(g_server, app(), o);
  if (!r) std::abort();
}

// Times whole curl processes, start included. With -f an HTTP error makes curl fail instead of
// counting as a fast download.
double download(benchmark::State& state, const std::string& url) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!bench::run_all({{"curl", "-sf", "-o", "/dev/null", url}})) state.SkipWithError("curl failed");
    double s = bench::seconds_since(start);
    state.SetIterationTime(s);
    total += s;
  }
  // Total bytes over total seconds, in MiB: three downloads taking 6 s together give 3072 / 6 =
  // 512 MiB/s.
  double rate = static_cast<double>(kBigBytes) * state.iterations() / total / (1 << 20);
  state.counters["MiB_per_s"] = rate;
  return rate;
}

void BM_NginxFile(benchmark::State& state) {
  g_ref = download(state, "http://127.0.0.1:" + std::to_string(g_nginx) + "/lib/Big/volumes%20cbz/Big.cbz");
}

// The catalog server runs inside this process, so sampling our own resident memory measures it,
// while curl's memory stays in the child.
void BM_OpdsFile(benchmark::State& state) {
  std::atomic<bool> done{false};
  std::uint64_t base = bench::rss_kib(), peak = base;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, bench::rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  double rate = download(state, "http://127.0.0.1:" + std::to_string(g_opds) + "/opds/file/big/Big.cbz");
  // The sampler loops until this is set, so it must precede the join. Only after the join is peak
  // read here, which is why it needs no atomic.
  done = true;
  sampler.join();
  state.counters["rss_growth_mib"] = static_cast<double>(peak - base) / 1024;
  if (g_ref > 0) state.counters["vs_nginx"] = rate / g_ref;
}

// Writes a Lua script that asks for a random page from 0 to 299. For n = 7 the numbered form
// requests prefix + "7", the other prefix + "007.jpg", matching the names make_library() wrote.
double wrk(benchmark::State& state, std::uint16_t port, const std::string& prefix, bool numbered_query) {
  fs::path script = g_root / (numbered_query ? "opds.lua" : "nginx.lua");
  std::ofstream(script) << "math.randomseed(7)\nrequest = function()\n  local n = math.random(0, " << kPages - 1
                        << ")\n  return wrk.format(nil, "
                        << (numbered_query ? "\"" + prefix + "\" .. n" : "string.format(\"" + prefix + "%03d.jpg\", n)")
                        << ")\nend\n";
  double rps = 0;
  for (auto _ : state) {
    std::string out = testing::sh_output("wrk -t4 -c32 -d5s -s '" + script.string() +
                                         "' http://127.0.0.1:" + std::to_string(port) + "/ 2>&1");
    auto at = out.find("Requests/sec:");
    if (at == std::string::npos || out.find("Non-2xx") != std::string::npos) {
      state.SkipWithError("wrk failed");
      break;
    }
    // 13 is the length of "Requests/sec:"; stod skips the blanks that follow.
    rps = std::stod(out.substr(at + 13));
    // Matches the -d5s given to wrk; the two must change together.
    state.SetIterationTime(5);
  }
  state.counters["requests_per_s"] = rps;
  return rps;
}

void BM_NginxPages(benchmark::State& state) { g_ref = wrk(state, g_nginx, "/pages/", false); }

void BM_OpdsPages(benchmark::State& state) {
  double rps = wrk(state, g_opds, "/opds/pse/pages/Pages.cbz?page=", true);
  if (g_ref > 0) state.counters["vs_nginx"] = rps / g_ref;
}

void BM_VipsthumbnailCovers(benchmark::State& state) {
  double total = 0;
  int round = 0;
  for (auto _ : state) {
    fs::path out = g_root / ("vt-" + std::to_string(round++));
    fs::create_directories(out);
    std::vector<std::vector<std::string>> commands(kConcurrency);
    // vipsthumbnail replaces %s with the input's base name, so the outputs don't overwrite each
    // other.
    for (auto& c : commands) c = {"vipsthumbnail", "--size", "400x600", "-o", (out / "%s.jpg[Q=80,strip]").string()};
    int i = 0;
    // Dealt out in turn, 200 covers make lists of 67, 67 and 66.
    for (const auto& e : fs::directory_iterator(g_root / "covers")) commands[i++ % kConcurrency].push_back(e.path());
    auto start = std::chrono::steady_clock::now();
    if (!bench::run_all(commands)) state.SkipWithError("vipsthumbnail failed");
    double s = bench::seconds_since(start);
    state.SetIterationTime(s);
    total += s;
    fs::remove_all(out);
  }
  g_ref = kCovers * state.iterations() / total;
  state.counters["covers_per_s"] = g_ref;
}

void BM_OpdsCovers(benchmark::State& state) {
  double total = 0;
  int round = 0;
  for (auto _ : state) {
    // A new folder each round keeps the thumbnails of the previous round from answering, so every
    // round is cold.
    library::thumbs::thumbs_testing::set_dir(g_root / ("thumbs-" + std::to_string(round++)));
    std::atomic<int> next{0}, failed{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kConcurrency; ++c)
      clients.emplace_back([&] {
        testing::HttpClient client(g_opds);
        // The shared counter gives each cover to exactly one client. Each client stops at its
        // first number past the end, so slow covers don't hold up the others' share.
        for (int i; (i = next++) < kCovers;) {
          std::string name = std::to_string(1000 + i).substr(1);
          auto r = client.request(boost::beast::http::verb::get, "/opds/vcover/covers/Cover%20" + name + ".cbz");
          if (r.status != 200 || r.headers["content-type"] != "image/jpeg") ++failed;
        }
      });
    for (auto& t : clients) t.join();
    double s = bench::seconds_since(start);
    state.SetIterationTime(s);
    total += s;
    // Threads only count failures; the state is touched after the joins, from the benchmark's own
    // thread.
    if (failed) state.SkipWithError("a cover failed");
  }
  double rate = kCovers * state.iterations() / total;
  state.counters["covers_per_s"] = rate;
  if (g_ref > 0) state.counters["vs_vipsthumbnail"] = rate / g_ref;
}

// Registration order is run order: each reference must come directly before the benchmark that
// reads g_ref.
BENCHMARK(BM_NginxFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpdsFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NginxPages)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpdsPages)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsthumbnailCovers)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpdsCovers)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_root = fs::temp_directory_path() / ("varnel-opds-bench-" + std::to_string(getpid()));
  // The files must exist before either server starts on them.
  make_library();
  auto nginx = std::make_unique<bench::Nginx>(
      g_root, bench::NginxOptions{.workers = "auto", .connections = 1024, .nopush = true});
  g_nginx = nginx->port();
  start_opds();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both servers stop before their files are removed below.
  opds::stop(g_server);
  nginx.reset();
  // The last covers round left this pointing under g_root, which the next line deletes.
  library::thumbs::thumbs_testing::set_dir(std::nullopt);
  fs::remove_all(g_root);
  return 0;
}
