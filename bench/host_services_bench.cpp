// Host services beside the system tools that do the same work, each pair on
// one fixture made here:
// - placing folder watches on 20,000 folders, beside `inotifywait -r`;
// - the recursive size behind library_bytes over 200,000 files, beside `du -sb`;
// - one sys_stats call with 500 processes of our own, beside `ps -e -o pid,ppid,rss,pcpu`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/model/volumes.h"
#include "library/watch/tree_watcher.h"
#include "shell/services/sys_stats.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path g_base;
fs::path g_watch_tree;  // 200 series x 100 chapter folders
fs::path g_size_tree;   // 2,000 folders x 100 files
// Children started by main, kept so that it can kill and reap them after the run.
std::vector<pid_t> g_sleepers;

// Makes series + series x per_series folders below root, with `files` small files in each chapter
// folder. With 200, 99 and 1 that is 200 + 19,800 = 20,000 folders and 19,800 files.
void make_tree(const fs::path& root, int series, int per_series, int files) {
  for (int s = 0; s < series; ++s) {
    for (int c = 0; c < per_series; ++c) {
      auto dir = root / ("Series " + std::to_string(s)) / ("Chapter " + std::to_string(c));
      fs::create_directories(dir);
      // Each stream closes at the end of its statement, so descriptors do not pile up over the
      // 200,000 files.
      for (int f = 0; f < files; ++f) std::ofstream(dir / (std::to_string(f) + ".jpg")) << "page " << f;
    }
  }
}

// Spawns argv with stdout to /dev/null and, when `err` is given, stderr to
// a pipe whose read end is stored there.
pid_t spawn(std::vector<std::string> args, int* err = nullptr) {
  // The pointers lead into the strings of args, which is taken by value and not changed
  // afterwards, so they stay valid until the spawn is done. The list must end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  int pipefd[2] = {-1, -1};
  if (err) {
    // Close-on-exec keeps both original pipe ends out of the child. The copy that dup2 places on
    // descriptor 2 does not inherit the flag and stays open there.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  }
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns an error number instead of setting errno, so any
  // nonzero result counts as failure.
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end. Otherwise a reader would never see end of file after the
  // child exits.
  if (err) {
    ::close(pipefd[1]);
    *err = pipefd[0];
  }
  return pid;
}

void BM_PlaceWatches(benchmark::State& state) {
  std::size_t count = 0;
  for (auto _ : state) {
    // A new watcher is made for each iteration and destroyed at its end, so tearing the watches
    // down falls inside the loop as well.
    auto w = varnel::library::TreeWatcher::create(std::chrono::milliseconds(1500), [](const auto&) {});
    if (!w || !(*w)->watch(g_watch_tree)) {
      state.SkipWithError("could not watch");
      break;
    }
    // Reported as a counter so that the number of watches can be held against the size of the
    // tree.
    count = (*w)->watch_count();
  }
  state.counters["folders"] = static_cast<double>(count);
}

void BM_InotifywaitR(benchmark::State& state) {
  for (auto _ : state) {
    int err = -1;
    pid_t pid = spawn({"inotifywait", "-r", "-e", "create", g_watch_tree.string()}, &err);
    if (pid < 0) {
      state.SkipWithError("inotifywait could not be started");
      break;
    }
    // It reports on stderr once every watch is in place.
    std::string text;
    char buf[512];
    // The message may arrive split over several reads, so the text is gathered and searched as a
    // whole. End of file or a read error also ends the loop.
    while (text.find("Watches established.") == std::string::npos) {
      ssize_t n = ::read(err, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Tells a finished set-up from a loop that ended early. The child is already killed and reaped
    // by now, so leaving here leaves no process behind.
    if (text.find("Watches established.") == std::string::npos) {
      state.SkipWithError("inotifywait did not place its watches");
      break;
    }
  }
}

void BM_LibraryBytes(benchmark::State& state) {
  std::uint64_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bytes = varnel::library::dir_size_bytes(g_size_tree));
  // The total is shown so that it can be compared with what `du -sb` prints for the same tree.
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_DuSb(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = spawn({"du", "-sb", g_size_tree.string()});
    if (pid < 0) {
      state.SkipWithError("du could not be started");
      break;
    }
    ::waitpid(pid, nullptr, 0);
  }
}

void BM_SysStats(benchmark::State& state) {
  (void)varnel::sys_stats::sys_stats();
  // The call above runs before the loop, so whatever a first call costs extra is not timed. n
  // keeps the last count, or 0 when that call failed.
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto s = varnel::sys_stats::sys_stats();
    n = s ? s->app_processes : 0;
  }
  state.counters["own_processes"] = static_cast<double>(n);
}

void BM_Ps(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = spawn({"ps", "-e", "-o", "pid,ppid,rss,pcpu"});
    if (pid < 0) {
      state.SkipWithError("ps could not be started");
      break;
    }
    ::waitpid(pid, nullptr, 0);
  }
}

BENCHMARK(BM_PlaceWatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InotifywaitR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuSb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SysStats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The process id in the name keeps two runs at the same time apart.
  g_base = fs::temp_directory_path() / ("varnel-host-bench-" + std::to_string(::getpid()));
  g_watch_tree = g_base / "watch";
  g_size_tree = g_base / "size";
  make_tree(g_watch_tree, 200, 99, 1);  // 200 + 19,800 folders below the root
  // 100 x 20 = 2,000 folders with 100 files each, 200,000 in all.
  make_tree(g_size_tree, 100, 20, 100);
  // Started before the benchmarks so that sys_stats and ps both see them. A failed spawn is left
  // out of the list, and each sleeper ends by itself after ten minutes.
  for (int i = 0; i < 500; ++i)
    if (pid_t p = spawn({"sleep", "600"}); p > 0) g_sleepers.push_back(p);
  benchmark::RunSpecifiedBenchmarks();
  // All are signalled before the first wait, so they die side by side and no wait has to sit out a
  // sleep.
  for (pid_t p : g_sleepers) ::kill(p, SIGKILL);
  for (pid_t p : g_sleepers) ::waitpid(p, nullptr, 0);
  fs::remove_all(g_base);
  benchmark::Shutdown();
  return 0;
}
