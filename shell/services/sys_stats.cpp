/*
 * Takes a snapshot of machine-wide and own-process load from procfs. sys_stats reads the memory
 * and CPU totals, lists the numeric entries of /proc, narrows them to the tree under its own pid
 * and turns the members into rows with memory, CPU share and kind. CPU figures are differences
 * between readings, so the sampler carries tick counts and times from one call to the next under
 * its mutex. The time between two calls is therefore the span being averaged.
 */
#include "shell/services/sys_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "base/mutex.h"

namespace varnel::sys_stats {
namespace {

using Clock = std::chrono::steady_clock;

// Reads a small procfs file into `buf`; the length read, or -1.
ssize_t read_small(const char* path, char* buf, std::size_t cap) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = ::read(fd, buf, cap - 1);
  ::close(fd);
  // The callers scan the buffer with strchr, strstr and strtoull, which need a terminator; reading
  // at most cap - 1 bytes leaves room for it.
  if (n >= 0) buf[n] = '\0';
  return n;
}

struct StatLine {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::string name;
  std::uint64_t ticks = 0;  // user + system
  std::uint64_t start = 0;
  std::uint64_t rss_pages = 0;
};

std::optional<StatLine> read_stat(std::uint32_t pid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  char buf[1024];
  ssize_t n = read_small(path, buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  char* open = std::strchr(buf, '(');
  // The name may itself hold spaces and parentheses, so it runs from the first "(" to the last
  // ")": "7 (a) b) S 1" gives the name "a) b".
  char* close = std::strrchr(buf, ')');
  if (!open || !close || close < open) return std::nullopt;
  StatLine s;
  s.pid = pid;
  s.name.assign(open + 1, close);
  // Fields after the name, counted from the state (field 3).
  char* p = close + 2;
  // f[i] holds field i + 3 of the line: f[1] is the parent (field 4), f[11] and f[12] are user and
  // system ticks (14 and 15), f[19] is the start time (22) and f[21] the resident pages (24). f[0]
  // stays 0 because the state is a letter.
  std::uint64_t f[22] = {};
  for (int i = 0; i < 22 && *p; ++i) {
    if (i == 0) {
      while (*p && *p != ' ') ++p;  // state letter
    } else {
      f[i] = std::strtoull(p, &p, 10);
    }
    while (*p == ' ') ++p;
  }
  s.ppid = static_cast<std::uint32_t>(f[1]);
  s.ticks = f[11] + f[12];
  s.start = f[19];
  s.rss_pages = f[21];
  return s;
}

std::string read_exe(std::uint32_t pid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
  char buf[4096];
  ssize_t n = ::readlink(path, buf, sizeof buf);
  // readlink writes no terminator, so the string is built from the returned length. An unreadable
  // link gives an empty string, and process_kind then has only the name to go by.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Private resident memory plus shared memory plus swap: what the process
// itself holds, without the file pages it shares. 0 when unreadable.
std::uint64_t read_footprint(std::uint32_t pid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/status", pid);
  char buf[4096];
  if (read_small(path, buf, sizeof buf) <= 0) return 0;
  std::uint64_t kb = 0;
  // The kernel gives these values in kB. A key that is absent adds nothing, so the sum covers
  // whichever lines exist.
  for (const char* key : {"RssAnon:", "RssShmem:", "VmSwap:"})
    if (const char* at = std::strstr(buf, key)) kb += std::strtoull(at + std::strlen(key), nullptr, 10);
  return kb * 1024;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

float clamp_pct(double v) { return static_cast<float>(std::clamp(v, 0.0, 100.0)); }

struct Sampler {
  base::Mutex mu;
  struct Seen {
    std::uint64_t start, ticks;
    Clock::time_point at;
  };
  // Last reading per pid of the counted tree. The start time is kept beside the ticks because the
  // kernel reuses pids.
  std::unordered_map<std::uint32_t, Seen> seen GUARDED_BY(mu);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cpu_total_idle GUARDED_BY(mu);
};

Sampler& sampler() {
  static Sampler s;
  return s;
}

// Overall CPU use since the previous reading.
float system_cpu(Sampler& s) REQUIRES(s.mu) {
  char buf[512];
  if (read_small("/proc/stat", buf, sizeof buf) <= 0) return 0;
  char* p = buf + 3;  // "cpu"
  std::uint64_t v[8] = {};
  // strtoull moves p past each number, so the loop takes the first eight columns of the total
  // line. The guest columns after them are left out because the kernel already includes that time
  // in user and nice.
  for (auto& x : v) x = std::strtoull(p, &p, 10);
  std::uint64_t total = 0;
  for (auto x : v) total += x;
  // Waiting for I/O (column 5) counts as idle along with the idle column itself.
  std::uint64_t idle = v[3] + v[4];
  float pct = 0;
  // Without an earlier reading, or with no ticks gained, the result stays 0 and the division is
  // avoided. Example: total 1000 to 1200 and idle 800 to 950 give dt 200 and di 150, so 25
  // percent.
  if (s.cpu_total_idle && total > s.cpu_total_idle->first) {
    double dt = static_cast<double>(total - s.cpu_total_idle->first);
    // The idle counters can step back slightly; min keeps the unsigned subtraction from wrapping
    // and gives 0 instead.
    double di = static_cast<double>(idle - std::min(idle, s.cpu_total_idle->second));
    pct = clamp_pct((dt - di) / dt * 100.0);
  }
  s.cpu_total_idle = {total, idle};
  return pct;
}

void memory(std::uint64_t& used, std::uint64_t& total) {
  char buf[4096];
  if (read_small("/proc/meminfo", buf, sizeof buf) <= 0) return;
  auto field = [&](const char* key) -> std::uint64_t {
    const char* at = std::strstr(buf, key);
    return at ? std::strtoull(at + std::strlen(key), nullptr, 10) * 1024 : 0;
  };
  total = field("MemTotal:");
  std::uint64_t avail = field("MemAvailable:");
  used = total > avail ? total - avail : 0;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ProcStat& p) {
  j = nlohmann::ordered_json{{"pid", p.pid},       {"kind", p.kind}, {"name", p.name},
                             {"memory", p.memory}, {"cpu", p.cpu},   {"counted", p.counted}};
}

void to_json(nlohmann::ordered_json& j, const SysStats& s) {
  j = nlohmann::ordered_json{{"app_memory", s.app_memory},
                             {"app_cpu", s.app_cpu},
                             {"app_processes", s.app_processes},
                             {"sys_memory_used", s.sys_memory_used},
                             {"sys_memory_total", s.sys_memory_total},
                             {"sys_cpu", s.sys_cpu},
                             {"cpu_count", s.cpu_count},
                             {"processes", s.processes}};
}

std::string process_kind(std::uint32_t pid, std::uint32_t own, std::string_view name, std::string_view exe) {
  if (pid == own) return "app";
  if (contains(lower(exe), "suwayomi")) return "suwayomi";
  // The names of one system's helpers, then the (15-byte) names of the
  // webview's helper programs here.
  std::string n = lower(name);
  // The file name of the executable is matched as well as the process name; without a "/" the
  // whole string is used.
  std::string base = lower(exe.substr(exe.rfind('/') == std::string_view::npos ? 0 : exe.rfind('/') + 1));
  auto is = [&](std::string_view a, std::string_view b) {
    return contains(n, a) || contains(n, b) || contains(base, b);
  };
  if (is("webkit.webcontent", "webkitwebproces")) return "webview";
  if (is("webkit.gpu", "webkitgpuproces")) return "webview-gpu";
  if (is("webkit.networking", "webkitnetworkpr")) return "webview-network";
  return "other";
}

std::vector<std::uint32_t> own_tree(std::uint32_t own,
                                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& parents) {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (auto [pid, ppid] : parents)
    if (pid != ppid) children[ppid].push_back(pid);
  std::vector<std::uint32_t> tree = {own};
  // The vector is both result and work queue: children appended here are visited later, so the
  // walk is breadth-first. It goes by index because push_back may reallocate. The find below keeps
  // a pid from entering twice, so a loop in the pairs still ends.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto it = children.find(tree[i]);
    if (it == children.end()) continue;
    for (auto c : it->second)
      if (std::find(tree.begin(), tree.end(), c) == tree.end()) tree.push_back(c);
  }
  return tree;
}

void order_rows(std::vector<ProcStat>& rows) {
  std::erase_if(rows, [](const ProcStat& p) { return p.memory == 0 && p.kind != "app"; });
  std::stable_sort(rows.begin(), rows.end(), [](const ProcStat& a, const ProcStat& b) { return a.memory > b.memory; });
}

Result<SysStats> sys_stats() {
  Sampler& s = sampler();
  // Held to the end of the call, since the readings are both compared and replaced here.
  base::MutexLock lock(s.mu);
  SysStats out;
  memory(out.sys_memory_used, out.sys_memory_total);
  out.sys_cpu = system_cpu(s);
  out.cpu_count = static_cast<std::uint64_t>(std::max(1, get_nprocs()));

  std::unordered_map<std::uint32_t, StatLine> procs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> parents;
  DIR* dir = ::opendir("/proc");
  if (!dir) return fail("Could not read the process table.");
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    auto pid = static_cast<std::uint32_t>(std::strtoul(e->d_name, nullptr, 10));
    if (auto st = read_stat(pid)) {
      parents.emplace_back(pid, st->ppid);
      procs.emplace(pid, std::move(*st));
    }
  }
  ::closedir(dir);

  auto own = static_cast<std::uint32_t>(::getpid());
  auto tree = own_tree(own, parents);
  out.app_processes = tree.size();
  const auto now = Clock::now();
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const double cpus = static_cast<double>(out.cpu_count);
  double cpu_sum = 0;
  // Built afresh and swapped in after the loop, so pids that have left the tree are forgotten and
  // the map doesn't grow.
  std::unordered_map<std::uint32_t, Sampler::Seen> seen;
  for (auto pid : tree) {
    auto it = procs.find(pid);
    if (it == procs.end()) continue;  // vanished since the listing
    const StatLine& p = it->second;
    double pct = 0;
    // An equal start time shows that the pid still belongs to the same process; otherwise the row
    // reports 0 for this round.
    if (auto prev = s.seen.find(pid); prev != s.seen.end() && prev->second.start == p.start) {
      double secs = std::chrono::duration<double>(now - prev->second.at).count();
      // Percent of one CPU: at 100 ticks per second, 50 ticks gained in 2 seconds give 50 / 100 /
      // 2 * 100 = 25. On 4 CPUs the row then shows 6.25.
      if (secs > 0 && p.ticks >= prev->second.ticks)
        pct = static_cast<double>(p.ticks - prev->second.ticks) / tick / secs * 100.0;
    }
    seen[pid] = {p.start, p.ticks, now};
    std::uint64_t mem = read_footprint(pid);
    if (mem == 0) mem = p.rss_pages * page;
    cpu_sum += pct;
    out.app_memory += mem;
    std::string exe = read_exe(pid);
    out.processes.push_back({pid, process_kind(pid, own, p.name, exe), p.name, mem, clamp_pct(pct / cpus), true});
  }
  s.seen = std::move(seen);
  // The webview's helpers are descendants here, so no process outside the
  // tree is held responsible for by this one.
  order_rows(out.processes);
  // Summed before any row is clamped or dropped, then divided by the CPU count once, so the total
  // doesn't depend on which rows order_rows keeps.
  out.app_cpu = clamp_pct(cpu_sum / cpus);
  return out;
}

}  // namespace varnel::sys_stats
