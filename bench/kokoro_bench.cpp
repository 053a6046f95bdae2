// The built-in speech engine side by side with its peers, in one run:
// a 400-token chunk through the runtime worker beside a Node process calling
// onnxruntime-node on the same patched model, inputs and session options;
// phonemizing 50 clauses beside the same 50 espeak-ng runs from a shell
// loop; resident memory of the program and the worker over 100 syntheses.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/kokoro/child.h"
#include "media/kokoro/engine.h"
#include "media/kokoro/graph.h"
#include "media/kokoro/phonemize.h"
#include "media/kokoro/runtime.h"

namespace fs = std::filesystem;
using namespace varnel::kokoro;
using Clock = std::chrono::steady_clock;

namespace {

// Returns what the command writes to stdout. Its stderr goes where the program's own goes, and the
// exit status is dropped.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes a copy because it sorts. The position is rounded to the nearest element without
// interpolation: for 120 values and q = 0.25 it is 0.25 x 119 + 0.5 = 30.25, so index 30. For ten
// values the median is index 5, the upper of the middle two. v must not be empty.
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}
double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// The one-minute load average, as /proc/loadavg gives it.
std::string load_average() {
  std::string first;
  std::ifstream("/proc/loadavg") >> first;
  return first;
}

// Reads the resident size in kB from the process's status file, or gives -1 when the file or the
// line is not there.
long rss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main() {
  // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/varnel-kokoro-bench-XXXXXX";
  fs::path home = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  ::setenv("VARNEL_KOKORO_RUNTIME", VARNEL_SOURCE_DIR "/media/kokoro/runtime", 1);
  // Lies under the temporary home that XDG_DATA_HOME now names, so the fixture stays apart from
  // the user's own data.
  fs::path dir = home / "com.varnel.desktop" / "kokoro";
  fs::create_directories(dir / "voices");
  sh("/usr/bin/python3 " VARNEL_SOURCE_DIR "/tests/media/kokoro/fixture.py model '" + (dir / "model.onnx").string() +
     "' 8192");
  std::ofstream(dir / "VERSION") << "1.0";
  std::string voice(510 * 1024, '\0');
  std::ofstream(dir / "voices" / "af_heart.bin", std::ios::binary) << voice;

  // One 400-token chunk.
  std::vector<std::int64_t> ids{0};
  // Walks through the vocabulary and starts over at its end, so it works for any vocabulary that
  // is not empty. With the zero at each end the list holds 402 ids.
  for (int i = 0; i < 400; ++i) ids.push_back(vocabulary()[static_cast<std::size_t>(i) % vocabulary().size()].second);
  ids.push_back(0);
  std::vector<float> style(256, 0.1f);
  auto model = load_model(dir);
  if (!model) return std::fprintf(stderr, "%s\n", model.error().c_str()), 1;
  Engine engine{.model = *model, .id = 1};
  // The peer loads these bytes from a file, so both sides run the very model that load_model
  // returned.
  std::ofstream(home / "patched.onnx", std::ios::binary) << *model;
  (void)runtime::run(engine, ids, style, 1.0f);  // start and load
  // The worker's request body, for the peer to parse as the worker does.
  std::string request;
  // The body is a 4-byte count, 8 bytes per id, the style floats and the speed, all in native byte
  // order: 4 + 402 x 8 + 256 x 4 + 4 = 4,248 bytes.
  const auto count = static_cast<std::uint32_t>(ids.size());
  request.append(reinterpret_cast<const char*>(&count), 4);
  request.append(reinterpret_cast<const char*>(ids.data()), ids.size() * sizeof(std::int64_t));
  request.append(reinterpret_cast<const char*>(style.data()), style.size() * sizeof(float));
  const float speed = 1.0f;
  request.append(reinterpret_cast<const char*>(&speed), sizeof speed);
  std::ofstream(home / "request.bin", std::ios::binary) << request;
  auto peer = Child::start({"node", VARNEL_SOURCE_DIR "/bench/kokoro_direct.mjs", runtime::dir(),
                            (home / "patched.onnx").string(), (home / "request.bin").string()},
                           {.pipe_in = true, .pipe_out = true, .err = Child::Err::Inherit});
  if (!peer) return std::fprintf(stderr, "%s\n", peer.error().c_str()), 1;
  // A newline asks the peer for one run and it answers with one line, read as milliseconds.
  // Reading byte by byte stops exactly at the line's end and leaves nothing of a later answer
  // behind. -1 stands for failure.
  auto direct = [&]() -> double {
    if (!peer->write("\n")) return -1;
    std::string line;
    for (char c; peer->read_exact(&c, 1) && c != '\n';) line += c;
    return line.empty() ? -1 : std::stod(line);
  };
  // Timed from this side, so passing the request to the worker and the result back is included.
  auto worker = [&]() -> double {
    auto t0 = Clock::now();
    auto out = runtime::run(engine, ids, style, 1.0f);
    return out ? ms_since(t0) : -1;
  };
  // Single runs taken in turn, the order swapped every pair, so that the
  // shared machine's load falls on both alike; the first pairs warm up.
  const std::string load0 = load_average();
  std::vector<double> ours, node, ratios;
  // The first 20 pairs are run and checked but not recorded. The 120 that count hold 60 of each
  // order.
  for (int pair = 0; pair < 20 + 120; ++pair) {
    double a = 0, b = 0;
    if (pair % 2 == 0) {
      a = worker();
      b = direct();
    } else {
      b = direct();
      a = worker();
    }
    if (a < 0 || b < 0) return std::fprintf(stderr, "a chunk failed\n"), 1;
    if (pair < 20) continue;
    ours.push_back(a);
    node.push_back(b);
    // Both runs of a pair are close in time, so their ratio suffers less from changing load than
    // the ratio of the two medians.
    ratios.push_back(a / b);
  }
  // Closing the input comes before the wait: the peer is driven by lines on it, and end of file
  // tells it that no more will come.
  peer->close_in();
  peer->wait();
  std::printf(
      "400-token chunk, median of %zu alternated runs: worker %.2f ms (quartiles %.2f-%.2f), "
      "onnxruntime-node directly %.2f ms (%.2f-%.2f): %.2fx; median pair ratio %.2fx; load %s -> %s\n",
      ours.size(), median(ours), quantile(ours, 0.25), quantile(ours, 0.75), median(node), quantile(node, 0.25),
      quantile(node, 0.75), median(ours) / median(node), median(ratios), load0.c_str(), load_average().c_str());
  // The whole command on one clause of about 400 phonemes, phonemizer included.
  std::string sentence;
  // The longer candidate is tried before it is added, so the sentence kept is the last one whose
  // phonemes fit in 700 bytes. A phonemizer error ends the loop too.
  while (true) {
    auto ph = phonemize("af_heart", sentence + " the speech engine reads");
    if (!ph || ph->size() > 700) break;  // UTF-8 bytes; about 400 characters
    sentence += " the speech engine reads";
  }
  (void)speak(sentence, "af_heart", 1.0f);
  // One speak of the same sentence has just run untimed, so first-use costs are not in these ten.
  std::vector<double> whole;
  for (int i = 0; i < 10; ++i) {
    auto t = Clock::now();
    auto w = speak(sentence, "af_heart", 1.0f);
    whole.push_back(ms_since(t));
    if (!w) return std::fprintf(stderr, "%s\n", w.error().c_str()), 1;
  }
  std::vector<double> phon_only;
  std::size_t chars = 0;
  for (int i = 0; i < 10; ++i) {
    auto t = Clock::now();
    auto ph = phonemize("af_heart", sentence);
    phon_only.push_back(ms_since(t));
    // Reset on each round, so the figure printed is the length of one result and not the sum of
    // ten.
    chars = 0;
    // Counts characters, not bytes, by passing over UTF-8 continuation bytes, whose top bits are
    // 10. The two bytes C9 99 of "ə" count once.
    for (unsigned char c : *ph) chars += (c & 0xC0) != 0x80;
  }
  std::printf("kokoro speak of one clause of %zu phonemes: %.2f ms, of which phonemizing %.2f ms\n", chars,
              median(whole), median(phon_only));

  // 50 clauses.
  std::string text;
  // The commas split the text into clauses: "Word number 0, Word number 1, " and so on.
  for (int i = 0; i < 50; ++i) text += "Word number " + std::to_string(i) + ", ";
  auto t = Clock::now();
  auto ph = phonemize("af_heart", text);
  double phon = ms_since(t);
  t = Clock::now();
  // Every turn starts a new espeak-ng, so the shell figure includes 50 process starts.
  sh("for i in $(seq 0 49); do echo \"Word number $i\" | espeak-ng -q --ipa --tie=^ -b 1 -v en-us --stdin; done "
     ">/dev/null");
  double shell = ms_since(t);
  std::printf("50 clauses: phonemize %.1f ms, shell loop of espeak-ng %.1f ms (%.2fx)%s\n", phon, shell, phon / shell,
              ph ? "" : " (failed)");

  // Memory over 100 syntheses of a sentence.
  long self0 = 0, worker0 = 0;
  for (int i = 1; i <= 100; ++i) {
    auto w = speak("The quick brown fox jumps over the lazy dog.", "af_heart", 1.0f);
    if (!w) return std::fprintf(stderr, "%s\n", w.error().c_str()), 1;
    // The baseline is taken after ten runs, when start-up and first-use memory is already in it.
    // Growth from here to run 100 is memory that repeated syntheses hold on to.
    if (i == 10) {
      self0 = rss_kb(::getpid());
      worker0 = rss_kb(runtime::pid_ForTesting());
    }
  }
  std::printf("RSS after 10 and 100 syntheses: program %ld -> %ld KiB, worker %ld -> %ld KiB\n", self0,
              rss_kb(::getpid()), worker0, rss_kb(runtime::pid_ForTesting()));
  // The worker is stopped before the directory that holds its model is removed.
  runtime::stop();
  fs::remove_all(home);
  return 0;
}
