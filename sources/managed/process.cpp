/*
 * Reads process facts from /proc and runs command-line tools as child processes. The table walk
 * keeps the numeric folder names and builds each entry through the single-process lookup, so both
 * obey the same rules about what may be missing. The tool runner takes its signal attributes from
 * the shared helper, drains the child's output to the end and only then collects its exit status.
 */
#include "sources/managed/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/errno_text.h"

extern char** environ;

namespace varnel::suwayomi_manage {

namespace fs = std::filesystem;

namespace {

// The whole name must be a positive decimal number: "812" gives 812, while "self", "12a" and "0"
// give none.
std::optional<pid_t> pid_of(std::string_view name) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The parent id from /proc/PID/stat: the fourth field, counted after the
// command name's closing parenthesis (the name itself may hold spaces).
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The last parenthesis is taken because the name may hold some itself: "7 (a) b) S 1" still
  // yields state S and parent 1.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

}  // namespace

// Only the parent id is required. A failed owner or executable lookup leaves that field at its
// default, so callers must test exe before using it.
std::optional<ProcessInfo> process_info(pid_t pid) {
  auto parent = parent_of(pid);
  if (!parent) return std::nullopt;
  ProcessInfo p;
  p.pid = pid;
  p.parent = *parent;
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0) p.uid = st.st_uid;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (!ec) p.exe = std::move(exe);
  return p;
}

std::vector<ProcessInfo> process_table() {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  // The error_code forms keep the walk from throwing; an error ends it with the entries gathered
  // so far.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = pid_of(it->path().filename().native());
    if (!pid) continue;
    if (auto p = process_info(*pid)) out.push_back(std::move(*p));
  }
  return out;
}

// Compares text only, without resolving links or "..", so callers pass resolved paths where that
// matters. A folder lies within itself; an empty folder contains nothing.
bool path_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return !folder.empty();
}

void clean_signals(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the spawn ignores both signal sets.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

Result<ToolRun> run_tool(const std::vector<std::string>& argv, bool capture_output) {
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on descriptor 1
  // does not carry the flag.
  if (capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(base::errno_text(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture_output)
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers borrow from argv, which must outlive the spawn and hold at least the program
  // name.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  clean_signals(attr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // While this process held the write end open, the read loop would never see end of file.
  if (capture_output) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (capture_output) ::close(pipe_fds[0]);
    return fail(base::errno_text(rc));
  }
  ToolRun run;
  // Output is read before waiting: a child that fills the pipe would otherwise block and never
  // exit.
  if (capture_output) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n > 0)
        run.output.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        break;
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace varnel::suwayomi_manage
