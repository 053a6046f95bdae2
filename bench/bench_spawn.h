// Helpers of the library benchmarks: running reference tools as child
// processes and timing one iteration, so each measurement can be reported
// as a ratio to its reference from the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace varnel::bench {

// The program a benchmark runs: VARNEL_EXE when set (another build beside
// this one), else `built`, the one built with the benchmark.
inline std::string program(const char* built) {
  const char* exe = std::getenv("VARNEL_EXE");
  return exe && *exe ? exe : built;
}

// Starts `argv` with standard output (and error) sent to /dev/null; the pid,
// or -1 when it cannot be started.
inline pid_t spawn_quiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs every command at once and waits for all; false when one could not
// start or did not exit with 0.
inline bool run_all(const std::vector<std::vector<std::string>>& commands) {
  std::vector<pid_t> pids;
  bool ok = true;
  for (const auto& c : commands) {
    pid_t pid = spawn_quiet(c);
    if (pid < 0)
      ok = false;
    else
      pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

// A child whose standard output is a pipe to us (standard error goes to
// /dev/null).
struct Piped {
  pid_t pid = -1;
  FILE* out = nullptr;
};

inline Piped spawn_piped(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Piped p;
  if (posix_spawn(&p.pid, args[0], &actions, nullptr, args.data(), environ) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  p.out = fdopen(fds[0], "r");
  return p;
}

// Reads the child's first line into `text`; false at end of output.
inline bool first_line(Piped& p, std::string* text = nullptr) {
  char line[512];
  if (!p.out || !std::fgets(line, sizeof line, p.out)) return false;
  if (text) *text = line;
  return true;
}

// SIGTERM, then waits for the child.
inline void stop(Piped& p) {
  kill(p.pid, SIGTERM);
  int status = 0;
  waitpid(p.pid, &status, 0);
  if (p.out) std::fclose(p.out);
}

// The resident set of `pid` in KiB; 0 when unknown.
inline long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (f >> key) {
    if (key == "VmRSS:") {
      f >> value;
      return value;
    }
    f.ignore(4096, '\n');
  }
  return 0;
}

// A scratch folder of this benchmark process under the system's temporary
// folder, "varnel-<name>-<pid>", made on first use.
inline std::filesystem::path scratch_root(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("varnel-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(p);
  return p;
}

// Runs `cmd` through /bin/sh; false unless it exits with 0.
inline bool shell_ok(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Prints this process's peak resident set in kB (VmHWM, which starts
// afresh at exec, unlike the rusage figure that keeps the parent's).
inline void print_peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) std::printf("%s\n", line.substr(6).c_str());
}

// Runs the registered benchmarks, then removes `scratch`.
inline int run_benchmarks(int argc, char** argv, const std::filesystem::path& scratch) {
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return 0;
}

// This process's resident memory in KiB.
inline std::uint64_t rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

// The best of `reps` timings of `f`, in seconds.
inline double best_seconds(const std::function<void()>& f, int reps = 1) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// How many interleaved rounds a benchmark runs: VARNEL_BENCH_ROUNDS, else
// `fallback`.
inline int rounds(int fallback) {
  const char* env = std::getenv("VARNEL_BENCH_ROUNDS");
  return env ? std::max(1, std::atoi(env)) : fallback;
}

// Pairs of a reference and the program: the reference's figure per
// iteration is kept by pair name, and the program's run of the same pair
// reports `vs_reference`, its figure over the reference's.
inline void report_pair(benchmark::State& state, const std::string& pair, bool reference, double figure) {
  static std::map<std::string, double> references;
  if (reference)
    references[pair] = figure;
  else if (references[pair] > 0)
    state.counters["vs_reference"] = figure / references[pair];
}

// Runs `argv` to completion per iteration, timed, and reports the pair;
// `reset`, when given, runs untimed after each iteration.
inline void time_runs(benchmark::State& state, const std::string& pair, bool reference,
                      const std::vector<std::string>& argv, const std::function<void()>& reset = {}) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!run_all({argv})) state.SkipWithError("the command failed");
    double s = seconds_since(start);
    state.SetIterationTime(s);
    total += s;
    if (reset) reset();
  }
  report_pair(state, pair, reference, total / static_cast<double>(state.iterations()));
}

// The one-minute load average, or -1.
inline double load_average() {
  double load[1];
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Times the program's `ours` and the reference tool's `theirs` in turns,
// one pass of each per iteration (which goes first alternates), `before`
// running untimed ahead of every pass. Reports the medians (ours_ms,
// reference_ms), `vs_reference` as their ratio and the load average at the
// start and the end, so a busy machine shows in the figures.
inline void interleaved_pair(benchmark::State& state, const std::function<bool()>& ours,
                             const std::function<bool()>& theirs, const std::function<void()>& before = {}) {
  std::vector<double> a, b;
  const double load_start = load_average();
  auto pass = [&](const std::function<bool()>& step, std::vector<double>& into) {
    if (before) before();
    ::sync();
    auto start = std::chrono::steady_clock::now();
    if (!step()) state.SkipWithError("a pass failed");
    into.push_back(seconds_since(start));
  };
  for (auto _ : state) {
    if (a.size() % 2 == 0) {
      pass(ours, a);
      pass(theirs, b);
    } else {
      pass(theirs, b);
      pass(ours, a);
    }
    state.SetIterationTime(a.back() + b.back());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double ours_s = median(a), theirs_s = median(b);
  state.counters["ours_ms"] = ours_s * 1e3;
  state.counters["reference_ms"] = theirs_s * 1e3;
  auto spread = [](const std::vector<double>& v) {
    return v.empty() ? 0 : (*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end())) * 1e3;
  };
  state.counters["ours_spread_ms"] = spread(a);
  state.counters["reference_spread_ms"] = spread(b);
  if (theirs_s > 0) state.counters["vs_reference"] = ours_s / theirs_s;
  state.counters["load_start"] = load_start;
  state.counters["load_end"] = load_average();
}

}  // namespace varnel::bench
