/*
 * Holds the sleep lock by keeping one systemd-inhibit child alive, and drops it by killing the
 * child's process group. The work is done in set, under one mutex: it first clears away a child
 * that has ended, then stops or starts one to match the request. A new child is watched briefly
 * before it counts as running.
 */
#include "shell/services/keep_awake.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "shell/log.h"

extern char** environ;

namespace varnel::keep_awake {
namespace {

struct Inhibitor {
  base::Mutex mu;
  std::optional<pid_t> child GUARDED_BY(mu);  // leader of its own process group
  std::vector<std::string> prefix GUARDED_BY(mu) = {"/usr/bin/systemd-inhibit", "--what=idle:sleep", "--who=Varnel",
                                                    "--why=A job is running", "--mode=block"};
};

Inhibitor& inhibitor() {
  static Inhibitor s;
  return s;
}

// The negative id addresses the whole process group, so the waiter started by systemd-inhibit dies
// along with it.
void kill_group(pid_t leader) { ::kill(-leader, SIGKILL); }

std::optional<pid_t> spawn(const std::vector<std::string>& argv, std::string& error) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  // A blocked signal mask and ignored signals survive exec, so both are reset to keep the child
  // from inheriting this program's settings.
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 makes the child the leader of a new group whose id is its pid, which is the group that
  // kill_group addresses.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    error = std::strerror(rc);
    return std::nullopt;
  }
  return pid;
}

// systemd-inhibit leaves at once when it cannot take the lock; watch the
// new child for a moment so that such a start is not reported as running.
bool ended_at_once(pid_t pid) {
  // Twenty looks 5 ms apart give about 100 ms. WNOWAIT leaves an ended child unreaped, so its pid
  // stays reserved until the caller has killed the group and waited for it.
  for (int i = 0; i < 20; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// tail with --pid and -f on /dev/null prints nothing and ends once that process is gone, checked
// about every 0.5 s; its end lets systemd-inhibit release the lock.
std::vector<std::string> command_of(const Inhibitor& s, pid_t pid) REQUIRES(s.mu) {
  std::vector<std::string> argv = s.prefix;
  for (const char* a : {"/usr/bin/tail", "-s", "0.5"}) argv.emplace_back(a);
  argv.push_back("--pid=" + std::to_string(pid));
  argv.emplace_back("-f");
  argv.emplace_back("/dev/null");
  return argv;
}

}  // namespace

std::vector<std::string> inhibitor_command(pid_t pid) {
  Inhibitor& s = inhibitor();
  base::MutexLock lock(s.mu);
  return command_of(s, pid);
}

bool set(bool on) {
  Inhibitor& s = inhibitor();
  base::MutexLock lock(s.mu);
  if (s.child) {
    // Look without reaping, so the group id cannot be reused before the
    // leader's leftovers are killed.
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(*s.child), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r != 0 || info.si_pid != 0) {
      kill_group(*s.child);
      int status = 0;
      ::waitpid(*s.child, &status, WNOHANG);
      s.child.reset();
    }
  }
  if (!on) {
    // SIGKILL can't be ignored, so the blocking wait that follows is normally short; it reaps the
    // child and leaves no zombie.
    if (auto pid = std::exchange(s.child, std::nullopt)) {
      kill_group(*pid);
      int status = 0;
      ::waitpid(*pid, &status, 0);
    }
    return false;
  }
  // The child is still running after the check above, so a repeated request starts no second one.
  if (s.child) return true;
  std::string error;
  s.child = spawn(command_of(s, ::getpid()), error);
  if (s.child && ended_at_once(*s.child)) {
    error = "it ended at once (no login manager to hold the lock?)";
    kill_group(*s.child);
    ::waitpid(*s.child, nullptr, 0);
    s.child.reset();
  }
  if (!s.child) log_line("keep_awake", "keep awake: could not start the sleep inhibitor: " + error);
  return s.child.has_value();
}

pid_t inhibitor_pid() {
  Inhibitor& s = inhibitor();
  base::MutexLock lock(s.mu);
  return s.child.value_or(0);
}

void set_inhibitor_prefix_for_tests(std::vector<std::string> prefix) {
  Inhibitor& s = inhibitor();
  base::MutexLock lock(s.mu);
  s.prefix = std::move(prefix);
}

}  // namespace varnel::keep_awake
