// Installing the managed server from a large release beside the tools that
// do the same work, alternating in one run, medians of the rounds:
// - download and verify: `varnel --invoke suwayomi_install_and_start` up to
//   its "extract" event, beside `curl -o` plus `sha256sum` of the file;
// - the whole install (unpacked, the stand-in started and answering),
//   beside curl, sha256sum and `tar -xzf`;
// - the program's peak resident memory (wait4's maxrss).
// The release (a jar, the stand-in "java" and a filler of random bytes,
// 330 MB by default) is served over HTTPS by the fake host on 127.0.0.1.
// Port 4567 is the stand-in's, so the run re-executes itself under
// `unshare -rn` with lo up.
//
//   build/bench/managed_install_bench [MB] [ROUNDS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_mangadex.h"
#include "tests/support/zip_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Whoever calls start() with a pipe owns `out` and must close it, and must also reap `pid` through
// finished_ok.
struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard error, when piped
};

Child start(const std::vector<std::string>& argv, bool pipe_stderr) {
  std::vector<char*> args;
  // The pointers borrow the strings in `argv`, which outlive the spawn call. The cast is there
  // because posix_spawnp takes non-const pointers.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the child. The adddup2 copy on descriptor 2 does not
  // carry the flag, so only that one survives the exec.
  if (pipe_stderr && ::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (pipe_stderr)
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Child c;
  if (posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to drop its own write end, or reading `out` would never reach end of file.
  if (pipe_stderr) {
    ::close(fds[1]);
    c.out = fds[0];
  }
  return c;
}

// Waits for the child and reaps it, so call it once per pid. Death by a signal counts as failure,
// as does a non-zero exit code. Linux gives ru_maxrss in KiB.
bool finished_ok(pid_t pid, long* maxrss_kb = nullptr) {
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid) return false;
  if (maxrss_kb) *maxrss_kb = ru.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run(const std::vector<std::string>& argv) { return finished_ok(start(argv, false).pid); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes a copy, so the caller's list keeps its round order for back(). With an even count it picks
// the upper middle value: of four, v[2], the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Ends every process running from below `dir` (the started stand-in).
void end_stand_ins(const fs::path& dir) {
  std::error_code ec;
  // The exe links in /proc hold resolved paths, so the folder is resolved too. Otherwise a symlink
  // in the temporary path would keep the prefix from matching.
  const fs::path root = fs::canonical(dir, ec);
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A separate error code, because the loop stops on `ec`: a process that has ended or can't be
    // read is skipped without ending the walk.
    std::error_code lec;
    const fs::path exe = fs::read_symlink(it->path() / "exe", lec);
    // The added slash keeps a folder ending in -12 from also matching one ending in -123.
    if (!lec && exe.string().starts_with(root.string() + "/")) ::kill(std::stoi(name), SIGKILL);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace

int main(int argc, char** argv) {
  // The variable marks the second pass, which goes on to the benchmark. Without it the program
  // would re-execute itself forever.
  if (!std::getenv("VARNEL_MANAGED_NETNS")) {
    setenv("VARNEL_MANAGED_NETNS", "1", 1);
    // A new network namespace starts with lo down, so the shell brings it up first. The shell gets
    // this program's path as $0 and its arguments as $@.
    std::vector<const char*> args = {"unshare", "-rn", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", const_cast<char* const*>(args.data()));
    // Reached only when execvp failed, since on success it does not return.
    std::perror("unshare");
    return 1;
  }
  const std::uint64_t mb = argc > 1 ? std::stoull(argv[1]) : 330;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const fs::path dir = fs::temp_directory_path() / ("varnel-managed-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);

  // The release: a jar holding WebUI.zip, the stand-in, random filler.
  const fs::path top = dir / "stage" / "Suwayomi-Server-vB-linux-x64";
  varnel::testing::write_zip(top / "bin" / "Suwayomi-Server.jar",
                             {{"WebUI.zip", varnel::testing::zip_bytes({{"index.html", "<html>"}})}});
  fs::create_directories(top / "jre" / "bin");
  fs::copy_file(FAKE_JAVA, top / "jre" / "bin" / "java");
  fs::create_directories(top / "lib");
  {
    std::ofstream filler(top / "lib" / "filler.bin", std::ios::binary);
    // The fixed seed gives the same filler on every run, and gzip can't shrink such bytes, so the
    // archive stays close to the requested size.
    std::mt19937_64 rng(42);
    // 131072 words of 8 bytes make a 1 MiB block, so the default of 330 writes 330 blocks.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t done = 0; done < (mb << 20); done += block.size() * 8) {
      for (auto& w : block) w = rng();
      filler.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const fs::path asset = dir / "Suwayomi-Server-vB-linux-x64.tar.gz";
  if (!run({"sh", "-c", "tar -cf - -C '" + (dir / "stage").string() + "' . | gzip -1 > '" + asset.string() + "'"}))
    return 1;
  fs::remove_all(dir / "stage");
  std::string sha;
  {
    FILE* p = popen(("sha256sum '" + asset.string() + "'").c_str(), "r");
    char buf[128] = {};
    if (!p || !fgets(buf, sizeof buf, p)) return 1;
    pclose(p);
    // sha256sum prints 64 hex digits before the file name, so a long path cut off by the buffer
    // does no harm.
    sha = std::string(buf).substr(0, 64);
  }

  varnel::testing::FakeMangadex host(nlohmann::json::object(), dir / "tls");
  if (!host.ok()) return 1;
  const std::string url = host.origin() + "/dl/asset.tar.gz";
  // The digest is that of the packed file, and the download URL must match the second route below.
  nlohmann::json feed = {
      {"tag_name", "vB"},
      {"assets", {{{"name", asset.filename().string()}, {"browser_download_url", url}, {"digest", "sha256:" + sha}}}}};
  host.set_scenario(
      {{"routes",
        {{"/repos/Suwayomi/Suwayomi-Server/releases/latest", {{"body", feed.dump()}, {"type", "application/json"}}},
         {"/dl/asset.tar.gz", {{"file", asset.string()}}}}}});
  // start() hands this process's environment to its children, so these must be set before the
  // first round. Keeping the data below `dir` is also what lets end_stand_ins find the started
  // program.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  setenv("VARNEL_SUWAYOMI_RELEASES", host.origin().c_str(), 1);
  setenv("VARNEL_SUWAYOMI_CA_FILE", host.ca_file().c_str(), 1);
  setenv("VARNEL_SUWAYOMI_CHECK_PAUSE_MS", "20", 1);

  std::vector<double> ours_dl, ours_all, peer_dl, peer_all;
  long peak_kb = 0;
  auto ours = [&] {
    // Each round starts without an installed server, so none is measured on top of the last one's
    // result.
    fs::remove_all(dir / "data");
    const auto t0 = Clock::now();
    Child c = start({VARNEL_EXE, "--invoke", "suwayomi_install_and_start"}, true);
    std::string pending;
    char buf[1 << 16];
    std::optional<Clock::time_point> extract;
    // Reading goes on after the extract event, until end of file: a child whose pipe fills up
    // would block, and the install would never finish.
    for (;;) {
      ssize_t n = ::read(c.out, buf, sizeof buf);
      if (n <= 0) break;
      if (!extract) {
        // An event can be split between two reads, so the output is gathered before the search.
        // Trimming keeps the last 4096 bytes for the same reason.
        pending.append(buf, static_cast<std::size_t>(n));
        if (pending.find("\"phase\":\"extract\"") != std::string::npos) extract = Clock::now();
        if (pending.size() > (1 << 20)) pending.erase(0, pending.size() - 4096);
      }
    }
    ::close(c.out);
    long kb = 0;
    // A run without the extract event fails as well, since the download time below is taken from
    // it.
    if (!finished_ok(c.pid, &kb) || !extract) {
      std::fprintf(stderr, "the install failed\n");
      std::exit(1);
    }
    const auto t1 = Clock::now();
    ours_dl.push_back(seconds(*extract - t0));
    ours_all.push_back(seconds(t1 - t0));
    peak_kb = std::max(peak_kb, kb);
    end_stand_ins(dir);
  };
  // The tools run one after another on a finished file, with the check inside the first time and
  // unpacking only in the second. Making and removing the folders is not timed.
  auto peer = [&] {
    const fs::path file = dir / "peer.tar.gz", out = dir / "peer";
    fs::remove_all(out);
    fs::create_directories(out);
    const auto t0 = Clock::now();
    if (!run({"curl", "-s", "--cacert", host.ca_file().string(), "-o", file.string(), url}) ||
        !run({"sha256sum", file.string()}))
      std::exit(1);
    const auto t1 = Clock::now();
    if (!run({"tar", "-xzf", file.string(), "-C", out.string()})) std::exit(1);
    const auto t2 = Clock::now();
    peer_dl.push_back(seconds(t1 - t0));
    peer_all.push_back(seconds(t2 - t0));
    fs::remove(file);
    fs::remove_all(out);
  };
  // Taking turns at going first spreads drift and warm file caches over both sides. With 5 rounds,
  // ours goes first in three.
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      ours();
      peer();
    } else {
      peer();
      ours();
    }
    std::fprintf(stderr, "round %d: ours %.2f s (download+verify %.2f s), peer %.2f s (curl+sha256sum %.2f s)\n", r + 1,
                 ours_all.back(), ours_dl.back(), peer_all.back(), peer_dl.back());
  }
  // Each median is taken on its own, so the download and the whole time may come from different
  // rounds.
  const double od = median(ours_dl), pd = median(peer_dl), oa = median(ours_all), pa = median(peer_all);
  std::printf("release %llu MB, %d rounds, medians\n", static_cast<unsigned long long>(fs::file_size(asset) >> 20),
              rounds);
  // A ratio above 1 means varnel took longer than the tools.
  std::printf("download + verify: varnel %.2f s, curl -o + sha256sum %.2f s, ratio %.2f\n", od, pd, od / pd);
  std::printf("whole install:     varnel %.2f s, curl + sha256sum + tar -xzf %.2f s, ratio %.2f\n", oa, pa, oa / pa);
  // This is the highest peak of all rounds, not a median.
  std::printf("varnel peak RSS:   %.1f MB\n", peak_kb / 1024.0);
  fs::remove_all(dir);
  return 0;
}
