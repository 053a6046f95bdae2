// Runs without other threads: one test forks.
#include "shell/services/keep_awake.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace varnel::keep_awake {
namespace {

using namespace std::chrono_literals;

// Whether `pid` still runs (a zombie waiting for its reaper does not).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name stands in parentheses and may itself contain ")", so the last one is taken. In "4242
  // (sleep) S 1" the state letter is two characters after it.
  auto close = line.rfind(')');
  return close != std::string::npos && line.compare(close + 2, 1, "Z") != 0;
}

// Polls instead of calling waitpid, so it also works for a process that is not a child of this
// one.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (running(pid))
    if (std::chrono::steady_clock::now() > until)
      return false;
    else
      std::this_thread::sleep_for(20ms);
  return true;
}

// The waiter alone stands in for the inhibitor: no login manager here.
struct WaiterOnly : ::testing::Test {
  void SetUp() override { set_inhibitor_prefix_for_tests({}); }
  // Runs even when an ASSERT ends the test early, so no inhibitor is carried into the next test.
  void TearDown() override { set(false); }
};

TEST(KeepAwakeCommand, HoldsTheSleepLockUntilThisProcessEnds) {
  auto argv = inhibitor_command(4242);
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv.front(), "/usr/bin/systemd-inhibit");
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--what=idle:sleep"), argv.end());
  EXPECT_EQ(argv[argv.size() - 3], "--pid=4242");
}

TEST_F(WaiterOnly, OneInhibitorReplacedAfterAnOutsideKill) {
  // The result says whether the lock is held now, not whether the call worked, so switching off
  // gives false.
  EXPECT_FALSE(set(false));
  EXPECT_EQ(inhibitor_pid(), 0);
  ASSERT_TRUE(set(true));
  pid_t first = inhibitor_pid();
  ASSERT_GT(first, 0);
  EXPECT_TRUE(set(true));
  EXPECT_EQ(inhibitor_pid(), first);

  ::kill(first, SIGKILL);
  // Lets the kill take effect, so that the next call finds the inhibitor dead and has to start
  // another.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(set(true));
  pid_t second = inhibitor_pid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(running(second));

  EXPECT_FALSE(set(false));
  // There is no wait before this check: the process must be gone by the time set(false) returns.
  EXPECT_FALSE(running(second));
  EXPECT_EQ(inhibitor_pid(), 0);
  ::kill(second, SIGKILL);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(set(false));  // nothing left to stop
}

// A forked copy plays the program: it starts the inhibitor, sends its pid through the pipe and
// leaves by _exit, which skips destructors and exit handlers. The inhibitor has to notice by
// itself that the program is gone.
TEST_F(WaiterOnly, EndsWithTheProgram) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t program = ::fork();
  if (program == 0) {
    pid_t child = set(true) ? inhibitor_pid() : 0;
    (void)!::write(fds[1], &child, sizeof child);
    ::_exit(0);  // no clean shutdown
  }
  pid_t inhibitor = 0;
  // Blocks until the copy has written. A pid of 0 means that set(true) failed there.
  ASSERT_EQ(::read(fds[0], &inhibitor, sizeof inhibitor), static_cast<ssize_t>(sizeof inhibitor));
  ::close(fds[0]);
  ::close(fds[1]);
  ::waitpid(program, nullptr, 0);
  ASSERT_GT(inhibitor, 0);
  EXPECT_TRUE(ends_within(inhibitor, 3000ms));
}

TEST_F(WaiterOnly, AMissingInhibitorIsReportedAndRetried) {
  set_inhibitor_prefix_for_tests({"/nonexistent/inhibit"});
  EXPECT_FALSE(set(true));
  EXPECT_EQ(inhibitor_pid(), 0);
  // An inhibitor that cannot take the lock leaves at once.
  set_inhibitor_prefix_for_tests({"/bin/sh", "-c", "exit 1"});
  EXPECT_FALSE(set(true));
  EXPECT_EQ(inhibitor_pid(), 0);
  set_inhibitor_prefix_for_tests({});
  // The two failures before must not stick: with a working command the same call succeeds.
  EXPECT_TRUE(set(true));
}

}  // namespace
}  // namespace varnel::keep_awake
