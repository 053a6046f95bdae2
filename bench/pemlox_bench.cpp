// The offline translation engine beside its references, all in one run:
// encoding 1 MB beside spm_encode; the int8 affine at real shapes beside
// numpy's float32 matmul on one OpenBLAS thread; a 20-piece sentence on a
// real-shape int8 model beside the kernel's peak MAC rate, and a page of 10
// texts on 8 threads; loading the model beside cat; verifying 60 MB beside
// zstd -dc | sha256sum. Models and vocabularies are generated here.
//
// pemlox_bench [WORK_DIR]   (default: a fresh folder under /tmp)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_spawn.h"
#include "pemlox/cache.h"
#include "pemlox/engine.h"
#include "pemlox/ops.h"

using namespace varnel::pemlox;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Callers that loop inside f must divide the result by their own loop count, as kernel does. reps
// counts the timed calls of f itself.
double seconds(const std::function<void()>& f, int reps = 1) { return varnel::bench::best_seconds(f, reps); }

// The time includes starting sh. A non-zero exit only prints a line to stderr and the time is
// still returned, so a ratio counts only if no "failed:" line came with it.
double shell(const std::string& cmd, int reps = 3) {
  return seconds(
      [&] {
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
      },
      reps);
}

// Collects standard output until end of file, so the call returns only once the command has closed
// its end. The exit status is dropped: a command that fails early shows up as short or empty text.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  ::pclose(f);
  return out;
}

// Signed, so that subtracting two readings gives a negative number rather than a huge one if
// memory shrank in between.
long rss_kb() { return static_cast<long>(varnel::bench::rss_kib()); }

// The stream-buffer iterators copy raw bytes without skipping whitespace. A file that can't be
// opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Prose-like text: a few thousand made-up words in Latin, Cyrillic and
// Japanese syllables, with punctuation.
std::string corpus(std::size_t bytes, unsigned seed) {
  // Built once, from a fixed seed of its own, so texts made with different seeds still share one
  // word list. That is what lets a vocabulary trained on one corpus suit another.
  static const std::vector<std::string> words = [] {
    const char* syl[] = {"ka", "to", "ri", "men", "sch", "ä",  "ü",  "str", "an", "el", "ко", "ни", "ра", "жи", "ще",
                         "мо", "の", "か", "ら",  "ま",  "ん", "漫", "画",  "読", "東", "京", "ba", "qu", "ig", "ol"};
    std::mt19937 g(42);
    std::vector<std::string> w;
    for (int i = 0; i < 4000; ++i) {
      std::string x;
      // One to four syllables a word. The 30 below is the length of syl and has to change with it.
      for (int n = 1 + static_cast<int>(g() % 4); n > 0; --n) x += syl[g() % 30];
      w.push_back(x);
    }
    return w;
  }();
  std::mt19937 g(seed);
  std::string s;
  // The size is tested only between sentences, so the text ends on a whole one and may run past
  // the bytes asked for.
  while (s.size() < bytes) {
    int n = 4 + static_cast<int>(g() % 12);
    for (int i = 0; i < n; ++i) {
      // Zipf-like: frequent words are short-listed ones.
      std::size_t r = static_cast<std::size_t>(std::pow(std::uniform_real_distribution<double>(0, 1)(g), 3) * 4000);
      // Cubing the uniform draw favours low indexes: 0.5 gives 0.125 * 4000 = 500, so half of the
      // words come from the first 500. The clamp keeps a draw that rounds up to 1 inside the list.
      // Each sentence ends in a newline, which makes it one line for getline and spm_train.
      s += words[std::min<std::size_t>(r, 3999)] + (i + 1 < n ? (g() % 9 ? " " : ", ") : (g() % 3 ? ".\n" : "?\n"));
    }
  }
  return s;
}

// Leaves train.txt in dir, which sentence trains its own vocabulary from later. Each temporary
// ofstream closes at the end of its statement, so the tools started next see complete files.
void encoding(const fs::path& dir) {
  std::printf("\n== Encoding 1 MB\n");
  std::ofstream(dir / "train.txt") << corpus(2 << 20, 1);
  std::ofstream(dir / "text.txt") << corpus(1 << 20, 2);
  std::system(
      ("spm_train --minloglevel=2 --input=" + (dir / "train.txt").string() +
       " --model_prefix=" + (dir / "enc").string() +
       " --vocab_size=4000 --hard_vocab_limit=false --byte_fallback=true --input_sentence_size=200000 >/dev/null 2>&1")
          .c_str());
  auto bytes = read_all(dir / "enc.model");
  auto v = spm::SpmVocab::from_bytes(bytes);
  std::ifstream in(dir / "text.txt");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::size_t ids = 0;
  double ours = seconds(
      [&] {
        // Reset on each repetition, so the printed count is that of one pass and not of three.
        ids = 0;
        for (const auto& l : lines) ids += v.encode(l).size();
      },
      3);
  // This time covers process start and loading the model, while v above was loaded before its
  // clock started.
  double tool = shell("spm_encode --model=" + (dir / "enc.model").string() + " --output_format=id < " +
                      (dir / "text.txt").string() + " > /dev/null");
  std::printf("ours %.1f ms (%zu ids), spm_encode %.1f ms: %.2fx (aim <= 1.5x)\n", ours * 1e3, ids, tool * 1e3,
              ours / tool);
}

// Returns the best rate of the active int8 path over the shapes, which sentence uses as its 100%
// mark. The scalar rates don't enter into it.
double kernel(const fs::path& dir) {
  std::printf("\n== int8 affine at real shapes (GMAC/s, one thread)\n");
  struct Shape {
    std::size_t k, n;
  };
  // The Python script repeats these shapes and the m values 1 and 20 in the same order. Its output
  // is bare numbers matched by position, so change both lists together.
  const Shape shapes[] = {{384, 1536}, {1536, 384}, {384, 32000}};
  std::string py =
      "import numpy as np, time, sys\n"
      "for k, n in [(384,1536),(1536,384),(384,32000)]:\n"
      "  for m in (1, 20):\n"
      "    a = np.random.rand(m, k).astype(np.float32); w = np.random.rand(k, n).astype(np.float32)\n"
      "    reps = max(3, int(2e8 / (m*k*n)))\n"
      "    best = 1e9\n"
      "    for _ in range(5):\n"
      "      t = time.perf_counter()\n"
      "      for _ in range(reps): a @ w\n"
      "      best = min(best, (time.perf_counter() - t) / reps)\n"
      "    print(m*k*n / best / 1e9)\n";
  std::ofstream(dir / "mm.py") << py;
  // capture waits for the script to end, so numpy's runs don't compete with the int8 runs for the
  // processor.
  std::istringstream np(
      capture("OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 " + (dir / "mm.py").string()));
  std::mt19937 g(3);
  double peak = 0;
  std::printf("%-14s %4s %10s %10s %10s %8s\n", "k x n", "m", "int8", "scalar", "numpy f32", "ratio");
  for (auto s : shapes)
    for (std::size_t m : {1, 20}) {
      std::vector<float> x(m * s.k);
      for (auto& v : x) v = std::normal_distribution<float>(0, 1)(g);
      std::vector<std::int8_t> b(s.k * s.n);
      // The remainder 0 to 254 less 127 wraps as unsigned, and the cast brings it back to -127 to
      // 127. The value -128 never occurs.
      for (auto& v : b) v = static_cast<std::int8_t>(g() % 255 - 127);
      std::vector<float> bias(s.n, 0.1f);
      auto pb = ops::prepare_bias(b, s.n, s.k, bias, 0.01f);
      const double macs = double(m) * s.k * s.n;
      // About 2e8 MACs a timed run, but at least three calls. For m = 1 and 384 x 1536 that is 2e8
      // / 589,824 = 339 calls; for m = 20 and 384 x 32000 the quotient is below 1, so 3.
      const int reps = std::max(3, static_cast<int>(2e8 / macs));
      auto run = [&] {
        for (int r = 0; r < reps; ++r) {
          // Preparing the input is timed because it depends on x, which changes with each call in
          // real use; the bias depends on the weights and is prepared once, outside the clock.
          auto a = ops::prepare_a(x, 20.0f);
          auto out = ops::intgemm_affine(a, m, s.k, b, s.n, 0.01f, pb);
          // Reading a result keeps the compiler from dropping the calls as unused.
          if (out[0] == 12345.f) std::puts("");
        }
      };
      double t = seconds(run, 5) / reps;
      // The path is a global setting. It is put back right after the scalar run, or the following
      // shapes would be measured as scalar too.
      auto old = ops::set_path_for_testing(ops::Path::Scalar);
      double ts = seconds(run, 1) / reps;
      ops::set_path_for_testing(old);
      // Stays 0 if the script printed too few numbers, and the ratio then prints as inf.
      double np_rate = 0;
      np >> np_rate;
      const double rate = macs / t / 1e9;
      peak = std::max(peak, rate);
      std::printf("%5zu x %-6zu %4zu %10.2f %10.2f %10.2f %7.2fx\n", s.k, s.n, m, rate, macs / ts / 1e9, np_rate,
                  rate / np_rate);
    }
  std::printf("peak int8 rate %.2f GMAC/s (aim: int8 >= 1x numpy)\n", peak);
  return peak;
}

// MACs of one greedy window: encoder rows, decoder steps, output candidates.
double window_macs(std::size_t n, std::size_t steps, std::size_t cands, std::size_t d, std::size_t ffn, std::size_t enc,
                   std::size_t dec) {
  // For d = 384 and ffn = 1536 the bracket is 589,824 + 1,179,648 = 1,769,472 MACs per row and
  // layer. The second term is attention between rows, which grows with n squared.
  double e = double(n) * enc * (4.0 * d * d + 2.0 * d * ffn) + 2.0 * enc * n * n * d;
  // The decoder's keys and values over the encoder rows are counted once per window, not once per
  // step.
  double kv = 2.0 * n * d * d * dec;
  double step = dec * (4.0 * d * d + 2.0 * d * ffn + 2.0 * n * d) + double(cands) * d;
  return e + kv + steps * step;
}

// Needs train.txt from encoding and the peak from kernel, so it has to run after both.
void sentence(const fs::path& dir, double peak) {
  std::printf("\n== A 20-piece sentence on a real-shape int8 model (384 wide, 6+4 layers, 32000 pieces a side)\n");
  auto folder = dir / "real";
  std::system(("/usr/bin/python3 " + std::string(VARNEL_SOURCE_DIR) + "/tests/pemlox/make_model.py " + folder.string() +
               " --vocab 32000 --eos 2 --kind int8 --no-yml --separate --shortlist 100 --shared-vocab")
                  .c_str());
  // A vocabulary whose end-of-sentence id is 2, as the model's.
  std::system(("spm_train --minloglevel=2 --input=" + (dir / "train.txt").string() + " --model_prefix=" +
               (folder / "vocab").string() + " --vocab_size=2000 --hard_vocab_limit=false >/dev/null 2>&1")
                  .c_str());
  const auto model = folder / "model.bin", vocab = folder / "vocab.model";
  const double size_mb = fs::file_size(model) / 1048576.0;

  std::printf("\n== Loading the %.0f MB model\n", size_mb);
  long before = rss_kb();
  // Each of the three loads is dropped at once; only the engine below stays in memory.
  double load = seconds([&] { (void)weights::Weights::load_mmapped(model).ok(); }, 3);
  std::optional<Engine> engine;
  double with_vocab = seconds([&] { engine.emplace(std::move(*Engine::load_mmapped(model, vocab, vocab))); });
  long grown = rss_kb() - before;
  double cat = shell("cat " + model.string() + " > /dev/null");
  std::printf(
      "model %.2f ms, cat %.2f ms: %.3fx (aim <= 0.1x); with the vocabulary, the engine %.2f ms; "
      "resident memory grew %ld kB\n",
      load * 1e3, cat * 1e3, load / cat, with_vocab * 1e3, grown);
  *engine = Engine::with_shortlist(std::move(*engine), *shortlist::Shortlist::load(folder / "lex.bin"));

  std::vector<std::uint32_t> ids(20);
  std::mt19937 g(5);
  // Ids run from 3 to 31,002: inside the 32,000 pieces and above 2, so the end-of-sentence id
  // appears only where it is appended, making 21 ids.
  for (auto& i : ids) i = 3 + g() % 31000;
  ids.push_back(2);
  std::vector<std::uint32_t> out;
  // Best of ten, as the kernel's figures are bests too: one slow run is the
  // machine, not the engine.
  double t = seconds([&] { out = engine->greedy(ids); }, 10);
  const auto cands = engine->candidates(ids)->ids.size();
  const std::size_t steps = out.size() + 1;
  const double macs = window_macs(ids.size(), steps, cands, 384, 1536, 6, 4);
  std::printf("%.1f ms for %zu steps (%zu candidates): %.2f GMAC/s = %.0f%% of the kernel's peak (aim >= 50%%)\n",
              t * 1e3, steps, cands, macs / t / 1e9, 100 * macs / t / 1e9 / peak);
  // The same window split: the encoder with the decoder's keys and values
  // and the candidates, then the steps, each one row against every decoder
  // weight (int8, one byte a MAC) and the candidates' rows.
  double enc = seconds(
      [&] {
        auto x = engine->encode(ids);
        (void)engine->memory(x, ids.size());
        (void)engine->candidates(ids);
      },
      10);
  // Zero steps leaves just the encoder and the keys and values; the candidate count then has no
  // effect.
  const double enc_macs = window_macs(ids.size(), 0, cands, 384, 1536, 6, 4);
  // t and enc are bests of separate runs, so their difference could come out at or below zero. The
  // floor keeps the divisions below valid.
  const double step_s = std::max(t - enc, 1e-9) / static_cast<double>(steps);
  // Four layers of 1,769,472 bytes are 7,077,888, plus 384 for each candidate. Attention over the
  // encoder rows is left out, as those are not weights.
  const double step_bytes = 4.0 * (4.0 * 384 * 384 + 2.0 * 384 * 1536) + double(cands) * 384;
  const double step_macs = (macs - enc_macs) / static_cast<double>(steps);
  std::printf("encoder %.1f ms (%.2f GMAC/s); a step %.3f ms (%.2f GMAC/s, %.1f MB of weights at %.1f GB/s)\n",
              enc * 1e3, enc_macs / enc / 1e9, step_s * 1e3, step_macs / step_s / 1e9, step_bytes / 1e6,
              step_bytes / step_s / 1e9);

  // A page: 10 texts of about 20 pieces on 8 threads.
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) texts.push_back(corpus(90, 10 + i).substr(0, 90));
  double page = seconds(
      [&] {
        std::vector<std::thread> pool;
        std::atomic<std::size_t> next{0};
        for (int w = 0; w < 8; ++w)
          pool.emplace_back([&] {
            // The atomic counter gives each text to one thread, and a worker stops at the first
            // index past the end. All eight share one engine, so translate_long has to allow
            // concurrent calls.
            for (std::size_t i; (i = next++) < texts.size();) (void)engine->translate_long(texts[i]);
          });
        for (auto& th : pool) th.join();
      },
      3);
  std::size_t pieces = 0;
  for (const auto& s : texts) pieces += engine->src_vocab().encode(s).size();
  std::printf("a page of 10 texts (%zu pieces) on 8 threads: %.1f ms (aim <= 150 ms)\n", pieces, page * 1e3);
}

void verifying(const fs::path& dir) {
  std::printf("\n== Verifying 60 MB\n");
  {
    std::ofstream f(dir / "big", std::ios::binary);
    std::mt19937 g(9);
    std::string block;
    // 15,728,640 values of 4 bytes. Each stays below 4096, so 20 of its 32 bits are zero and zstd
    // has something to remove.
    for (int i = 0; i < (60 << 20) / 4; ++i) {
      std::uint32_t v = g() % 4096;  // compressible, not trivially
      block.append(reinterpret_cast<const char*>(&v), 4);
    }
    f << block;
  }
  std::system(("zstd -q -f -3 " + (dir / "big").string() + " -o " + (dir / "big.zst").string()).c_str());
  // The first 64 characters are the hex digest; the file name follows. It is taken over the
  // uncompressed file, while frame holds the compressed one.
  std::string hash = capture("sha256sum " + (dir / "big").string()).substr(0, 64);
  auto frame = read_all(dir / "big.zst");
  bool ok = false;
  double ours = seconds([&] { ok = cache::verify_and_decompress(frame, hash).ok(); }, 3);
  // A pipeline reports the status of its last command, so a failure of zstd alone prints no
  // "failed:" line.
  double tool = shell("zstd -dc " + (dir / "big.zst").string() + " | sha256sum > /dev/null");
  std::printf("ours %.1f ms (%s), zstd -dc | sha256sum %.1f ms: %.2fx (aim <= 1.2x)\n", ours * 1e3,
              ok ? "verified" : "FAILED", tool * 1e3, ours / tool);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("pemlox-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("pemlox benchmarks in %s (int8 path: %s)\n", dir.c_str(),
              ops::active_path() == ops::Path::Avx2 ? "AVX2" : "scalar");
  encoding(dir);
  double peak = kernel(dir);
  sentence(dir, peak);
  verifying(dir);
  // Only the default folder is removed. One named on the command line keeps its models and texts.
  if (argc <= 1) fs::remove_all(dir);
  return 0;
}
