// Processes as the managed server's supervisor sees them: the process table
// read from /proc (id, parent id, executable path), and the system tools it
// runs (tar, lsof) with their output. Blocking; any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::suwayomi_manage {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  uid_t uid = static_cast<uid_t>(-1);        // the effective owner
  std::optional<std::filesystem::path> exe;  // none when it cannot be read (another user's, a zombie)
};

// Every process that could be read; ones that vanish while the table is
// read are left out.
std::vector<ProcessInfo> process_table();
// One process, or none when it is gone.
std::optional<ProcessInfo> process_info(pid_t pid);

// Whether `path` lies in `folder`, component by component ("/a/bc" is not
// in "/a/b").
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

struct ToolRun {
  int status = -1;     // exit status; -1 when it did not exit normally
  std::string output;  // standard output
};
// Runs `argv[0]` (looked up on PATH) with standard input and standard error
// on the null device and waits for it; fails with the system's text when it
// cannot be started.
Result<ToolRun> run_tool(const std::vector<std::string>& argv, bool capture_output);

// Spawn attributes for a child that starts with no signal blocked and every
// action at its default, whatever this process blocks; destroy after use.
void clean_signals(posix_spawnattr_t& attr);

}  // namespace varnel::suwayomi_manage
