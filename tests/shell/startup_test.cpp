/*
 * Checks what the program sets up when it starts: its registered states, its configuration, the
 * folders derived from the XDG variables and the features that prepare those folders.
 * startup::prepare runs once before the first test, through a global environment. Tests that
 * depend on environment variables change them through a guard that restores them, and those that
 * write files use temporary folders and remove them.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <typeindex>

#include "library/pages/page_epoch.h"
#include "library/watch/watcher_state.h"
#include "mt/model_dir.h"
#include "opds/state.h"
#include "share/state.h"
#include "shell/dirs.h"
#include "shell/setup.h"
#include "translate/store_dirs.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

class StartupEnv : public ::testing::Environment {
 public:
  void SetUp() override { startup::prepare(); }
};
// Registered during static initialisation so that it is in place before the tests run; GoogleTest
// owns and deletes the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new StartupEnv);

TEST(Startup, ManagedStatesAreRegisteredInOrder) {
  std::vector<std::type_index> want = {typeid(LibraryWatcher), typeid(CloseToTray), typeid(PendingOpenFiles),
                                       typeid(OpdsServer),     typeid(TunnelAgent), typeid(ShareState)};
  EXPECT_EQ(app().states().order(), want);
  EXPECT_EQ(config().window.width, 1340);
  // The same identifier is the last part of every folder expected in the Dirs test.
  EXPECT_EQ(config().identifier, "com.varnel.desktop");
}

// Sets a variable for one scope, or unsets it when given nullopt, and then restores the old state,
// including "not set". Guards on the same variable can be nested because they are undone in
// reverse order.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(std::string n, const std::optional<std::string>& v) : name(std::move(n)) {
    // Copied into a string because the pointer from getenv may not survive the setenv that
    // follows.
    if (const char* o = std::getenv(name.c_str())) old = o;
    if (v)
      setenv(name.c_str(), v->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ~EnvGuard() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

TEST(Dirs, FollowTheXdgRules) {
  EnvGuard home("HOME", "/home/u");
  {
    EnvGuard c("XDG_CACHE_HOME", std::nullopt), d("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(dirs::cache_dir(), fs::path("/home/u/.cache/com.varnel.desktop"));
    EXPECT_EQ(dirs::data_dir(), fs::path("/home/u/.local/share/com.varnel.desktop"));
    EXPECT_EQ(dirs::local_data_dir(), dirs::data_dir());
  }
  {
    EnvGuard c("XDG_CACHE_HOME", "/x/cache"), d("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(dirs::cache_dir(), fs::path("/x/cache/com.varnel.desktop"));
    // A relative XDG value is ignored.
    EXPECT_EQ(dirs::data_dir(), fs::path("/home/u/.local/share/com.varnel.desktop"));
  }
  EnvGuard nohome("HOME", std::nullopt);
  // Without HOME there is no default to fall back on, so the cache folder is missing, while an
  // absolute XDG value still works alone.
  EnvGuard c("XDG_CACHE_HOME", std::nullopt), d("XDG_DATA_HOME", "/d");
  EXPECT_EQ(dirs::cache_dir(), std::nullopt);
  EXPECT_EQ(dirs::data_dir(), fs::path("/d/com.varnel.desktop"));
}

TEST(SetupHook, DirectoryStepsRunInOrderAndSkipWhatCannotResolve) {
  EnvGuard home("HOME", std::nullopt);
  EnvGuard c("XDG_CACHE_HOME", std::nullopt), d("XDG_DATA_HOME", "/d");
  std::vector<std::string> order;
  DirInits inits;
  inits.cache = {[&](const fs::path&) { order.push_back("cache"); }};
  inits.local_data = {[&](const fs::path&) { order.push_back("local"); }};
  inits.data = {[&](const fs::path&) { order.push_back("llm"); }, [&](const fs::path&) { order.push_back("history"); }};
  // No cache folder can be worked out here, so its step is skipped and the later ones still run,
  // local data before data.
  run_dir_steps(inits);
  EXPECT_EQ(order, (std::vector<std::string>{"local", "llm", "history"}));
}

TEST(SetupHook, FeatureInitsUseTheirFolders) {
  fs::path root = fs::temp_directory_path() / ("varnel-setup-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "cache" / "page-edits");
  std::ofstream(root / "cache" / "page-edits" / "epoch") << "1700000000123";
  library::init_page_epoch(root / "cache");
  // The stored number is taken over as it is; bump_epoch must then raise it and write it back to
  // the file before returning.
  EXPECT_EQ(library::EDIT_EPOCH.load(), 1700000000123u);
  library::bump_epoch();
  std::ifstream in(root / "cache" / "page-edits" / "epoch");
  std::uint64_t stored = 0;
  in >> stored;
  EXPECT_EQ(stored, library::EDIT_EPOCH.load());
  EXPECT_GT(stored, 1700000000123u);

  translate::llm::init(root / "data");
  translate::history::init(root / "data");
  EXPECT_TRUE(fs::is_directory(root / "data" / "translate-context"));
  EXPECT_TRUE(fs::is_directory(root / "data" / "translate-history"));
  offline_mt::init(root / "local");
  // The first init wins and this second folder is ignored. The choice lasts for the whole process,
  // so an earlier init with another folder would break the check below.
  offline_mt::init(root / "other");
  EXPECT_EQ(offline_mt::model_dir(), root / "local" / "offline-mt");
  fs::remove_all(root);
}

TEST(SetupHook, DamagedEpochFileLeavesZero) {
  fs::path root = fs::temp_directory_path() / ("varnel-epoch-" + std::to_string(::getpid()));
  fs::create_directories(root / "page-edits");
  // Starts with digits on purpose: a lenient parser would read 12, but the whole text has to be a
  // number.
  std::ofstream(root / "page-edits" / "epoch") << "12abc";
  // The epoch is a global that another test may have raised, so it is reset to make the 0 below
  // meaningful.
  library::EDIT_EPOCH = 0;
  library::init_page_epoch(root);
  EXPECT_EQ(library::EDIT_EPOCH.load(), 0u);
  fs::remove_all(root);
}

}  // namespace
}  // namespace varnel
