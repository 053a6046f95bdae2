// The offline translator beside its references, in one run: installing a
// 60 MB model from a fake registry on 127.0.0.1 beside
// `curl | zstd -dc | sha256sum` (CPU time and peak resident memory, each in
// a process of its own); a 10-text job on 8 pool threads beside the same
// texts one job at a time; the pair status with 4 legs installed beside
// `du -sb`; resident memory with 4 engines loaded. Everything is generated
// under WORK_DIR.
//
// mt_bench [WORK_DIR]   (default: a fresh folder under /tmp)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>

#include "bench/bench_spawn.h"
#include "mt/installer.h"
#include "mt/model_dir.h"
#include "mt/text_pool.h"
#include "mt/worker.h"
#include "tests/mt/fixtures.h"

using namespace varnel::offline_mt;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(const std::function<void()>& f, int reps = 1) { return varnel::bench::best_seconds(f, reps); }

long rss_kb() { return static_cast<long>(varnel::bench::rss_kib()); }

struct Usage {
  double cpu;  // user + system seconds
  long max_rss_kb;
  int status;
};

double cpu_of(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Runs `f` in a child process and returns its CPU time and peak memory.
Usage in_child(const std::function<int()>& f) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(f());
  int status = 0;
  rusage u{};
  ::wait4(pid, &status, 0, &u);
  return {cpu_of(u), u.ru_maxrss, status};
}

// Prose-like text of about `n` bytes.
std::string words(std::size_t n, unsigned seed) {
  static const char* pool[] = {"the",   "cat",  "sat", "on",   "mat",    "a",     "dog",   "ran",
                               "in",    "park", "we",  "read", "comics", "every", "night", "hello",
                               "there", "how",  "are", "you",  "quick",  "brown"};
  std::mt19937 g(seed);
  std::string s;
  while (s.size() < n) s += std::string(s.empty() ? "" : " ") + pool[g() % 22];
  return s + ".";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("mt-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  text_pool::set_threads_ForTesting(8);
  varnel::offline_mt::testing::FakeRegistry fake;
  ::setenv("VARNEL_TEST_MT_ORIGIN", fake.origin().c_str(), 1);

  std::printf("== Installing a 60 MB model from the fake registry\n");
  std::string model(60'000'000, '\0');
  {
    std::mt19937 g(3);
    // Half random, half runs: compresses to about the half, as real models do.
    for (std::size_t i = 0; i < model.size(); ++i) model[i] = (i / 4096) % 2 ? char(g()) : char(i / 65536);
  }
  auto records = varnel::offline_mt::testing::serve_leg(fake, "en", "de", model, "vocab");
  fake.set_records_list(records);
  const std::uint64_t packed = records[0]["attachment"]["size"];
  model.clear();
  model.shrink_to_fit();
  int round = 0;
  Usage ours{}, ref{};
  for (int rep = 0; rep < 3; ++rep) {
    auto home = work / ("install-" + std::to_string(round++));
    Usage u = in_child([&] {
      init(home);
      auto st = install_with("en", "de", [](const Progress&) {});
      return st && st->status == "installed" ? 0 : 1;
    });
    if (u.status != 0) std::printf("installation failed\n");
    if (rep == 0 || u.cpu < ours.cpu) ours = u;
    fs::remove_all(home);
    std::string cmd = "curl -s " + fake.origin() + "/" + records[0]["attachment"]["location"].get<std::string>() +
                      " | zstd -dc | sha256sum > /dev/null";
    Usage r = in_child([&] { return std::system(cmd.c_str()) == 0 ? 0 : 1; });
    if (rep == 0 || r.cpu < ref.cpu) ref = r;
  }
  Usage base = in_child([] { return 0; });
  std::printf("ours: CPU %.0f ms, peak RSS %.1f MB (%.1f MB above an idle child of %.1f MB)\n", ours.cpu * 1e3,
              ours.max_rss_kb / 1024.0, (ours.max_rss_kb - base.max_rss_kb) / 1024.0, base.max_rss_kb / 1024.0);
  std::printf("curl | zstd -dc | sha256sum: CPU %.0f ms\n", ref.cpu * 1e3);
  std::printf("CPU ratio %.2fx (aim <= 1.2x); RSS bound compressed %.1f + decompressed 60.0 + 16 = %.1f MB\n",
              ours.cpu / ref.cpu, packed / 1e6 * 1e6 / 1048576.0, (packed + 60'000'000) / 1048576.0 + 16);

  std::printf("\n== A 10-text job on 8 threads, and the same texts one at a time\n");
  auto home = work / "translate";
  init(home);
  auto dir = home / "offline-mt";
  auto gen = work / "gen";
  std::system(("/usr/bin/python3 " VARNEL_SOURCE_DIR "/tests/pemlox/make_model.py " + gen.string() +
               " --vocab 32000 --eos 2 --kind int8 --no-yml --separate --shortlist 100 --shared-vocab")
                  .c_str());
  {
    std::ofstream corpus(work / "corpus.txt");
    for (int i = 0; i < 400; ++i) corpus << words(80, i) << "\n";
  }
  std::system(("spm_train --minloglevel=2 --input=" + (work / "corpus.txt").string() + " --model_prefix=" +
               (gen / "vocab").string() + " --vocab_size=2000 --hard_vocab_limit=false >/dev/null 2>&1")
                  .c_str());
  const char* targets[] = {"de", "fr", "es", "it"};
  for (const char* t : targets) {
    auto leg = dir / (std::string("en-") + t);
    fs::create_directories(leg);
    fs::create_hard_link(gen / "model.bin", leg / "model.enxx.intgemm.alphas.bin");
    fs::create_hard_link(gen / "vocab.model", leg / "vocab.enxx.spm");
    fs::create_hard_link(gen / "lex.bin", leg / "lex.enxx.s2t.bin");
    std::ofstream(leg / "VERSION") << "3.0";
  }
  Texts texts;
  // Bubbles of a page differ in length: 40 to 175 bytes.
  for (int i = 0; i < 10; ++i) texts.push_back(words(40 + 15 * i, 100 + i));
  long before = rss_kb();
  (void)translate({"warm"}, "en", "de");
  double job = seconds([&] { (void)translate(texts, "en", "de"); }, 3);
  double serial = seconds(
      [&] {
        for (const auto& t : texts) (void)translate({t}, "en", "de");
      },
      3);
  std::printf("one job on %u threads %.1f ms; one text per job %.1f ms: %.1fx faster (aim >= 5x)\n",
              text_pool::threads(), job * 1e3, serial * 1e3, serial / job);

  std::printf("\n== The pair status with 4 legs installed, beside du -sb\n");
  for (const char* t : targets) (void)translate({"warm"}, "en", t);
  long engines = rss_kb() - before;
  double st = seconds([&] { (void)status("en", "it"); }, 20);
  double du = seconds([&] { std::system(("du -sb " + dir.string() + " > /dev/null").c_str()); }, 20);
  std::printf("status %.3f ms, du -sb %.3f ms: %.2fx (aim <= 1.5x)\n", st * 1e3, du * 1e3, st / du);
  std::printf("\n== Resident memory with 4 engines (%.1f MB model each, mapped from one file)\n",
              fs::file_size(gen / "model.bin") / 1048576.0);
  std::printf("grew %.1f MB after loading 4 engines and translating through each\n", engines / 1024.0);
  fake.stop();
  if (argc <= 1) fs::remove_all(work);
  return 0;
}
