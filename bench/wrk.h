// wrk as the load of the HTTP benchmarks: one round against a server, and
// rounds alternated between the program and a reference server so the
// machine's drift falls on both alike. wrk is Debian's (`apt-get install
// wrk`, by hand like nginx-light).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"
#include "tests/library/page_fixture.h"

namespace varnel::bench {

inline bool have_wrk_and_nginx() { return shell_ok("command -v wrk >/dev/null && test -x /usr/sbin/nginx"); }

struct WrkRound {
  double rps = 0;
  double p50_ms = 0;
  double mib_per_s = 0;
};

// One wrk round: `options` (threads, connections, duration, script) against
// `url`; none when wrk failed or saw an answer other than 2xx.
inline std::optional<WrkRound> wrk_round(const std::string& options, const std::string& url) {
  std::string out = testing::sh_output("wrk " + options + " --latency '" + url + "' 2>&1");
  auto at = out.find("Requests/sec:");
  auto p50 = out.find(" 50%");
  auto moved = out.find("Transfer/sec:");
  if (at == std::string::npos || p50 == std::string::npos || moved == std::string::npos ||
      out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
    return {};
  // "123.4us", "5.6ms", "1.2s" / "800.1KB", "1.2GB"
  auto figure = [&](std::size_t from, std::string* unit) {
    std::string rest = out.substr(from, 32);
    const std::size_t first = rest.find_first_not_of(' ');
    std::size_t used = 0;
    double v = std::stod(rest.substr(first), &used);
    *unit = rest.substr(first + used, 2);
    return v;
  };
  WrkRound r;
  r.rps = std::stod(out.substr(at + 13));
  std::string unit;
  double v = figure(p50 + 4, &unit);
  r.p50_ms = unit == "us" ? v / 1e3 : unit == "ms" ? v : unit[0] == 's' ? v * 1e3 : v;
  v = figure(moved + 13, &unit);
  r.mib_per_s = unit == "GB" ? v * 1024 : unit == "MB" ? v : unit == "KB" ? v / 1024 : v / (1 << 20);
  return r;
}

// Alternated wrk rounds, one of each per iteration (which goes first
// alternates), with the same `options`. Reports the medians and spreads of
// requests a second, bytes a second and p50 latency of each side, ours over
// theirs, and the load average at the start and the end.
inline void alternated_wrk(benchmark::State& state, const std::string& options, const std::string& our_url,
                           const std::string& their_url, const std::string& their_options = "") {
  std::vector<WrkRound> ours, theirs;
  const double load_start = load_average();
  for (auto _ : state) {
    const bool ours_first = ours.size() % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const bool mine = (k == 0) == ours_first;
      auto r = wrk_round(mine || their_options.empty() ? options : their_options, mine ? our_url : their_url);
      if (!r) {
        state.SkipWithError(mine ? "wrk failed against the program" : "wrk failed against the reference");
        return;
      }
      (mine ? ours : theirs).push_back(*r);
    }
  }
  auto column = [](const std::vector<WrkRound>& v, double WrkRound::*f) {
    std::vector<double> out;
    for (const auto& r : v) out.push_back(r.*f);
    return out;
  };
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.back() - v.front();
  };
  for (auto [name, f] : {std::pair{"rps", &WrkRound::rps}, std::pair{"mib_per_s", &WrkRound::mib_per_s},
                         std::pair{"p50_ms", &WrkRound::p50_ms}}) {
    const auto a = column(ours, f), b = column(theirs, f);
    state.counters[std::string("ours_") + name] = median(a);
    state.counters[std::string("ref_") + name] = median(b);
    state.counters[std::string("ours_") + name + "_spread"] = spread(a);
    state.counters[std::string("ref_") + name + "_spread"] = spread(b);
  }
  if (median(column(theirs, &WrkRound::rps)) > 0)
    state.counters["rps_vs_reference"] = median(column(ours, &WrkRound::rps)) / median(column(theirs, &WrkRound::rps));
  state.counters["load_start"] = load_start;
  state.counters["load_end"] = load_average();
}

}  // namespace varnel::bench
