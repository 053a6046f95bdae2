// Discord presence beside bare Unix-socket calls, against the fake Discord
// in a temporary XDG_RUNTIME_DIR:
// - an activity handed to discord_presence_set until the fake has read its
//   frame (median of 20 changes, each past the 4-second spacing), beside
//   the same frame written to the fake by a bare client between them, and
//   one bare write and read in a single thread (the floor);
// - the socket search with no Discord running (every candidate name),
//   beside the same connect calls in a bare loop.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/discord/frame.h"
#include "media/discord/pipe.h"
#include "media/discord/presence.h"
#include "tests/support/fake_discord.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using varnel::discord::json;

fs::path g_base;

json sample_activity(int i) {
  return {{"details", "Reading Blue Harbor"},
          {"state", "Vol. 12 · Chapter 105 · Page " + std::to_string(i + 1) + "/52"},
          {"timestamps", {{"start", 1767000000}}},
          {"assets",
           {{"large_image",
             "https://varnel.app/api/covers/square?url=https%3A%2F%2Fuploads.mangadex.org%2Fcovers%2Fa%2Fb.jpg"},
            {"large_text", "Blue Harbor"},
            {"small_image", "varnel"},
            {"small_text", "Varnel"}}},
          {"type", 0},
          {"status_display_type", 0},
          {"buttons", json::array({{{"label", "Get Varnel"}, {"url", "https://varnel.app"}}})}};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A plain client of the fake: the same frame written by hand, to a reader
// as idle as the one the program writes to.
class BareClient {
 public:
  explicit BareClient(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~BareClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Drops the fake's answers so its socket never fills.
  void drain() {
    char buf[4096];
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }

 private:
  int fd_ = -1;
};

// Each iteration: one change through the program, then, two seconds later,
// the same frame written by a bare client, so each reader has been idle for
// about four seconds when its frame comes. The program's share is the time
// beyond its 50 ms wait.
void BM_PresenceSetToFrame(benchmark::State& state) {
  fs::path dir = g_base / "live";
  fs::create_directories(dir);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  varnel::testing::FakeDiscord fake(dir);
  if (!fake.ok()) {
    state.SkipWithError("the fake could not listen");
    return;
  }
  auto activities = [](const std::vector<varnel::testing::FakeDiscord::Received>& f) {
    return static_cast<std::size_t>(std::count_if(f.begin(), f.end(), [](auto& r) { return r.opcode == 1; }));
  };
  // The first activity also connects and handshakes; it is not counted.
  varnel::discord::set_activity(sample_activity(-1));
  if (!fake.wait_for([](auto& f) { return f.size() >= 2; }, std::chrono::seconds(5))) {
    state.SkipWithError("no first frame");
    return;
  }
  BareClient bare(fake.path());
  if (!bare.ok()) {
    state.SkipWithError("the bare client could not connect");
    return;
  }
  auto frame_after = [&](std::size_t before) {
    return fake.wait_for([&](auto& f) { return activities(f) > before; }, std::chrono::seconds(5));
  };
  std::vector<double> ms, bare_us;
  int i = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2050));
    json frame = {{"args", {{"activity", sample_activity(i)}, {"pid", 1234}}},
                  {"cmd", "SET_ACTIVITY"},
                  {"nonce", "bare-" + std::to_string(i)}};
    std::string bytes = varnel::discord::encode_frame(1, frame);
    std::size_t before = activities(fake.frames());
    auto b0 = Clock::now();
    if (!bare.send(bytes) || !frame_after(before)) {
      state.SkipWithError("the bare frame never came");
      return;
    }
    bare_us.push_back(std::chrono::duration<double, std::micro>(fake.activities().back().at - b0).count());
    bare.drain();

    std::this_thread::sleep_for(std::chrono::milliseconds(2050));
    before = activities(fake.frames());
    auto t0 = Clock::now();
    varnel::discord::set_activity(sample_activity(i++));
    if (!frame_after(before)) {
      state.SkipWithError("the frame never came");
      return;
    }
    double took = std::chrono::duration<double>(fake.activities().back().at - t0).count();
    ms.push_back(took * 1000);
    state.SetIterationTime(took);
  }
  double share_us = (median(ms) - 50.0) * 1000;
  state.counters["median_ms"] = median(ms);
  state.counters["bare_to_fake_us"] = median(bare_us);
  state.counters["share_us"] = share_us;
  state.counters["share_per_bare"] = median(bare_us) > 0 ? share_us / median(bare_us) : 0;
}

void BM_BareFrameWriteRead(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  json frame = {
      {"args", {{"activity", sample_activity(0)}, {"pid", 1234}}}, {"cmd", "SET_ACTIVITY"}, {"nonce", "varnel-1"}};
  std::string bytes = varnel::discord::encode_frame(1, frame);
  std::string in(bytes.size(), '\0');
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (::send(fds[0], bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) break;
    std::size_t got = 0;
    while (got < in.size()) {
      ssize_t n = ::recv(fds[1], in.data() + got, in.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    ms.push_back(took * 1000);
    state.SetIterationTime(took);
  }
  state.counters["median_ms"] = median(ms);
  state.counters["frame_bytes"] = static_cast<double>(bytes.size());
  ::close(fds[0]);
  ::close(fds[1]);
}

// Four empty folders in the four variables, then /tmp.
void empty_search_folders() {
  const char* vars[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
  for (const char* v : vars) {
    fs::path d = g_base / "empty" / v;
    fs::create_directories(d);
    ::setenv(v, d.c_str(), 1);
  }
}

void BM_SearchNoDiscord(benchmark::State& state) {
  empty_search_folders();
  for (auto _ : state) {
    auto c = varnel::discord::open_pipe();
    if (c.ok()) {
      state.SkipWithError("a Discord socket answered");
      return;
    }
  }
  state.counters["names"] = static_cast<double>(varnel::discord::candidate_paths().size());
}

void BM_BareConnectLoop(benchmark::State& state) {
  empty_search_folders();
  std::vector<sockaddr_un> addrs;
  for (const auto& p : varnel::discord::candidate_paths()) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    addrs.push_back(a);
  }
  for (auto _ : state) {
    for (auto& a : addrs) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      benchmark::DoNotOptimize(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
      ::close(fd);
    }
  }
  state.counters["names"] = static_cast<double>(addrs.size());
}

BENCHMARK(BM_PresenceSetToFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFrameWriteRead)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchNoDiscord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareConnectLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_base = fs::temp_directory_path() / ("varnel-discord-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_base);
  ::setenv("VARNEL_DISCORD_APP_ID", "1234567890123456789", 1);
  benchmark::RunSpecifiedBenchmarks();
  fs::remove_all(g_base);
  benchmark::Shutdown();
  return 0;
}
