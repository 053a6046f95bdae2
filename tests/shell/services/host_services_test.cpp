/*
 * Tests opening a folder on the desktop, deriving a device id and reporting system and process
 * figures. For the first, a temporary folder plays the whole XDG desktop: static initialisation
 * points the environment at it, a shell script in it acts as the folder handler, and the file that
 * script writes tells the test what was opened. A global test environment deletes the folder after
 * the last test. The process rules are checked on made-up ids and rows first, then on this process
 * and a shell it spawns.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "shell/services/device_id.h"
#include "shell/services/open_folder.h"
#include "shell/services/sys_stats.h"

extern char** environ;

namespace varnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private desktop whose folder handler records what it was asked to
// open. GIO reads these variables once, so they are set before any test.
struct RemoveOnExit : ::testing::Environment {
  void TearDown() override;
};
// Has to stay above kDeskReady: dynamic initialisation within one file follows the order of
// definition, and the lambda there reads this path. The process id keeps parallel runs apart.
const fs::path kDesk = fs::temp_directory_path() / ("varnel-desk-" + std::to_string(::getpid()));
// Each test that opens folders calls this itself, so either can run alone under a filter. A second
// call just rewrites the same files.
void make_desk() {
  fs::create_directories(kDesk / "data/applications");
  fs::create_directories(kDesk / "config");
  {
    // The block closes the stream before the script can be run; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream s(kDesk / "handler.sh");
    // The script writes under a .tmp name and then renames it, so a test polling for the final
    // name can't read a half-written answer. printf '%s' adds no newline, which the exact
    // comparison with the folder's path relies on.
    s << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (kDesk / "opened").string() << ".tmp' && mv '"
      << (kDesk / "opened").string() << ".tmp' '" << (kDesk / "opened").string() << "'\n";
  }
  fs::permissions(kDesk / "handler.sh", fs::perms::owner_all);
  std::ofstream(kDesk / "data/applications/varnel-test-files.desktop")
      << "[Desktop Entry]\nType=Application\nName=Files\nMimeType=inode/directory;\nExec="
      << (kDesk / "handler.sh").string() << " %u\n";
  std::ofstream(kDesk / "config/mimeapps.list")
      << "[Default Applications]\ninode/directory=varnel-test-files.desktop\n";
}

const bool kDeskReady = [] {
  setenv("XDG_DATA_HOME", (kDesk / "data").c_str(), 1);
  // Points at a folder that is not created, so applications installed on the host can't be picked
  // as the handler.
  setenv("XDG_DATA_DIRS", (kDesk / "none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (kDesk / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (kDesk / "none").c_str(), 1);
  ::testing::AddGlobalTestEnvironment(new RemoveOnExit);
  return true;
}();
void RemoveOnExit::TearDown() { fs::remove_all(kDesk); }

TEST(OpenFolder, RefusesWhatIsNotAPlainFolder) {
  make_desk();
  auto dir = kDesk / "lib";
  // The first three are real directories, so the file type alone would let them through; the
  // extension has to stop them, whatever its case.
  for (const char* d : {"Tool.APP", "Setup.pkg", "x.vst3", "Series Vol.1", "Series.cbz"})
    fs::create_directories(dir / d);
  std::ofstream(dir / "Volume 01.cbz") << "zip";
  // Besides packages, a plain file and a missing path, the rows cover relative paths and endings
  // such as "//./", which still name the package and must not hide its extension.
  const std::pair<std::string, bool> cases[] = {
      {(dir / "Tool.APP").string(), false},
      {(dir / "Setup.pkg").string(), false},
      {(dir / "x.vst3").string(), false},
      {(dir / "Volume 01.cbz").string(), false},
      {(dir / "missing").string(), false},
      {"lib", false},
      {"./" + (dir / "Series Vol.1").string(), false},
      {(dir / "Tool.APP").string() + "/", false},
      {(dir / "Setup.pkg").string() + "//./", false},
  };
  for (const auto& [path, ok] : cases) {
    auto r = open_folder(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "Not a folder.") << path;
  }
  EXPECT_TRUE(has_refused_extension("/a/B.SystemExtension"));
  // None of these has an extension to refuse: "app" has no dot, ".app" is a name that merely
  // starts with one, and ".." and "/" name no package.
  EXPECT_FALSE(has_refused_extension("/a/app"));
  EXPECT_FALSE(has_refused_extension("/a/.app"));
  EXPECT_FALSE(has_refused_extension("/a/Tool.app/.."));
  EXPECT_FALSE(has_refused_extension("/"));
}

// A dot in a folder's name must not be enough to refuse it: these two end in ".1" and ".cbz" and
// still open.
TEST(OpenFolder, HandsTheFolderToTheDesktopsHandler) {
  ASSERT_TRUE(kDeskReady);
  make_desk();
  for (const char* name : {"Series Vol.1", "Series.cbz"}) {
    auto dir = kDesk / "lib" / name;
    fs::create_directories(dir);
    // Without this the second round would find the first round's answer and not wait for its own.
    fs::remove(kDesk / "opened");
    auto r = open_folder(dir.string());
    ASSERT_TRUE(r) << r.error();
    // The handler is a separate process that may finish after open_folder returns, so this waits
    // up to 100 times 50 ms, 5 seconds. If nothing arrives, the text read below is empty and the
    // check fails.
    for (int i = 0; i < 100 && !fs::exists(kDesk / "opened"); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream in(kDesk / "opened");
    std::stringstream got;
    got << in.rdbuf();
    // The %u field allows a URL as well as a path, so either form is accepted.
    EXPECT_TRUE(got.str() == dir.string() || got.str().starts_with("file://")) << got.str();
  }
}

TEST(DeviceId, StableHexFromTheMachineId) {
  std::string id = device_id();
  EXPECT_EQ(id, device_id());
  std::ifstream in("/etc/machine-id");
  std::stringstream machine;
  machine << in.rdbuf();
  // A host may have no machine id, as in a small container; then only the repeatability above is
  // checked for the real id.
  if (!machine.str().empty()) {
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{64}"))) << id;
    EXPECT_EQ(id, device_id_from(machine.str()));
  }
  // Surrounding white space doesn't count, so the newline that ends the machine id file has no
  // effect on the id.
  EXPECT_EQ(device_id_from("abc"), device_id_from("  abc\n"));
  EXPECT_NE(device_id_from("abc"), device_id_from("abc", "varnel-device-xx"));
  EXPECT_NE(device_id_from("abc"), device_id_from("abd"));
  // Blank input gives an empty id, not a digest of nothing that machines without an id would
  // share.
  EXPECT_EQ(device_id_from(" \n\t"), "");
  EXPECT_EQ(device_id_from(""), "");
}

TEST(SysStats, Rules) {
  using sys_stats::process_kind;
  // The arguments are the process id, the program's own id, the name and the path. Linux cuts
  // process names to 15 characters, hence "WebKitWebProces"; the rows with an empty path must be
  // told by that short name alone.
  EXPECT_EQ(process_kind(10, 10, "varnel", "/usr/bin/varnel"), "app");
  EXPECT_EQ(process_kind(11, 10, "java", "/home/u/.local/share/Suwayomi/jre/bin/java"), "suwayomi");
  EXPECT_EQ(process_kind(12, 10, "WebKitWebProces", "/usr/lib/webkit2gtk-4.1/WebKitWebProcess"), "webview");
  EXPECT_EQ(process_kind(13, 10, "WebKitNetworkPr", ""), "webview-network");
  EXPECT_EQ(process_kind(14, 10, "WebKitGPUProces", ""), "webview-gpu");
  EXPECT_EQ(process_kind(15, 10, "com.apple.WebKit.WebContent", ""), "webview");
  EXPECT_EQ(process_kind(16, 10, "unar", "/usr/bin/unar"), "other");

  // Pairs of process and parent. From 10 the tree reaches 20, then 30, then 31; 40 and 50 hang off
  // 1 and stay out. The result is sorted because its order isn't part of the check.
  auto tree = sys_stats::own_tree(10, {{1, 0}, {10, 1}, {20, 10}, {30, 20}, {40, 1}, {50, 40}, {31, 30}});
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(tree, (std::vector<std::uint32_t>{10, 20, 30, 31}));

  std::vector<sys_stats::ProcStat> rows = {{1, "other", "a", 5, 0, true},
                                           {2, "app", "v", 0, 0, true},
                                           {3, "other", "b", 0, 0, true},
                                           {4, "other", "c", 9, 0, true},
                                           {5, "other", "d", 5, 0, true}};
  // Sorts by the fourth value, largest first: 9, 5, 5, 0. Row 3 has 0 and is dropped, while row 2,
  // also 0, stays as the app itself.
  sys_stats::order_rows(rows);
  std::vector<std::uint32_t> order;
  for (auto& r : rows) order.push_back(r.pid);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 1, 5, 2}));
}

TEST(SysStats, CountsTheOwnTreeAndCpuBetweenCalls) {
  // CPU use is measured between two calls, so this one sets the starting point for the second.
  auto first = sys_stats::sys_stats();
  ASSERT_TRUE(first) << first.error();
  EXPECT_GE(first->cpu_count, 1u);
  EXPECT_GT(first->sys_memory_total, first->sys_memory_used);

  // A child with a child of its own.
  pid_t sh = 0;
  // The & makes sleep a child of the shell, and wait keeps the shell alive as its parent. With the
  // test itself that makes the three processes expected below.
  const char* argv[] = {"/bin/sh", "-c", "sleep 30 & wait", nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);  // so the grandchild goes with it
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ASSERT_EQ(posix_spawn(&sh, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ), 0);
  posix_spawnattr_destroy(&attr);
  // Gives the shell time to start sleep before the processes are listed.
  std::this_thread::sleep_for(200ms);
  auto until = std::chrono::steady_clock::now() + 400ms;
  // Keeps this process busy so that its CPU share is above zero; volatile stops the compiler from
  // dropping the loop.
  volatile std::uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;

  auto second = sys_stats::sys_stats();
  ASSERT_TRUE(second) << second.error();
  EXPECT_GT(second->app_cpu, 0.0f);
  EXPECT_GE(second->app_processes, 3u);
  bool saw_app = false, saw_sleep = false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < second->processes.size(); ++i) {
    const auto& p = second->processes[i];
    if (i > 0) EXPECT_GE(second->processes[i - 1].memory, p.memory);
    EXPECT_TRUE(p.counted);
    sum += p.memory;
    if (p.kind == "app") saw_app = p.pid == static_cast<std::uint32_t>(::getpid());
    if (p.name == "sleep") saw_sleep = true;
  }
  EXPECT_TRUE(saw_app);
  EXPECT_TRUE(saw_sleep);
  // The total has to match the listed rows exactly, so a process can't be counted without being
  // shown.
  EXPECT_EQ(sum, second->app_memory);
  ::kill(-sh, SIGKILL);
  ::waitpid(sh, nullptr, 0);
}

}  // namespace
}  // namespace varnel
