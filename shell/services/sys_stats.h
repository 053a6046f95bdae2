// System statistics for the title-bar meter, read from procfs.
//
// The program's own process tree (the main process and every descendant,
// the webview's helper processes included) is counted; CPU figures are the
// use since the previous call, so the first call reports about 0. One
// process-wide sampler behind a mutex keeps the previous readings; calls
// from any thread are serialised on it. One call reads /proc/<pid>/stat of
// every process, and status and exe only for the counted ones.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace varnel::sys_stats {

struct ProcStat {
  std::uint32_t pid = 0;
  std::string kind;  // app, suwayomi, webview, webview-gpu, webview-network, other
  std::string name;
  std::uint64_t memory = 0;  // footprint, else resident bytes
  float cpu = 0;             // percent of the whole machine
  bool counted = true;
};
void to_json(nlohmann::ordered_json& j, const ProcStat& p);

struct SysStats {
  std::uint64_t app_memory = 0;
  float app_cpu = 0;
  std::uint64_t app_processes = 1;
  std::uint64_t sys_memory_used = 0;
  std::uint64_t sys_memory_total = 0;
  float sys_cpu = 0;
  std::uint64_t cpu_count = 1;
  std::vector<ProcStat> processes;
};
void to_json(nlohmann::ordered_json& j, const SysStats& s);

Result<SysStats> sys_stats();

// The rules the gathering is made of.
std::string process_kind(std::uint32_t pid, std::uint32_t own, std::string_view name, std::string_view exe);
// `own` and every descendant, given (pid, parent) pairs.
std::vector<std::uint32_t> own_tree(std::uint32_t own,
                                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& parents);
// Drops rows without memory (the "app" row stays) and orders by memory,
// largest first, equal sizes keeping their order.
void order_rows(std::vector<ProcStat>& rows);

}  // namespace varnel::sys_stats
