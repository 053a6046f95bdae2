/*
 * Runs delete_series_blocking on real folders, with a home and a Trash that belong to this
 * process. The environment is pointed there during static initialization, before a test can reach
 * GIO, and the fixture rebuilds the library and empties the Trash before each test. The tests
 * compare the returned list or error text with what is on disk afterwards, both in the library and
 * in the Trash. Paths are handled in order and a refusal ends the run, so items moved before it
 * stay in the Trash. The base folder goes away once, after the last test.
 */
#include "library/trash/trash.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace varnel::library {
namespace {

namespace fs = std::filesystem;

// A private home and Trash, set before GIO reads them.
struct RemoveOnExit : ::testing::Environment {
  // Only declared here, because the body needs kBase, which is defined below.
  void TearDown() override;
};
// The process id keeps test programs that run at the same time out of each other's folders.
const fs::path kBase = fs::temp_directory_path() / ("varnel-trash-" + std::to_string(::getpid()));
// Globals in one source file are initialized from top to bottom, so kBase is ready when this
// lambda uses it. GoogleTest takes ownership of the environment object and deletes it.
const bool kEnvReady = [] {
  setenv("HOME", (kBase / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (kBase / "data").c_str(), 1);
  ::testing::AddGlobalTestEnvironment(new RemoveOnExit);
  return true;
}();
void RemoveOnExit::TearDown() { fs::remove_all(kBase); }

// The exit status is ignored: a command that is not installed simply gives an empty string.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

struct DeleteSeries : ::testing::Test {
  fs::path lib = kBase / "lib";
  fs::path outside = kBase / "outside";
  // With XDG_DATA_HOME set to kBase/data, the freedesktop home Trash is this folder, with the
  // items in `files` and their records in `info`.
  fs::path trash = kBase / "data" / "Trash";

  void SetUp() override {
    ASSERT_TRUE(kEnvReady);
    fs::create_directories(kBase / "home");
    // Earlier tests have moved parts of the library away. The Trash is emptied as well, since
    // trashed() looks for exact names and an "Alpha" left by another test would satisfy it.
    fs::remove_all(lib);
    fs::remove_all(outside);
    fs::remove_all(trash);
    for (const char* d : {"Alpha/ch 1", "Beta", "Gamma/inner", "Nested/Delta"}) fs::create_directories(lib / d);
    fs::create_directories(outside / "Keep");
    std::ofstream(lib / "Loose.cbz") << "zip";
    // Two links for opposite cases: Escape lies inside the library but leads out of it, while
    // lib-link lies outside but leads to the library. The first must be refused and the second
    // accepted.
    fs::create_directory_symlink(outside / "Keep", lib / "Escape");
    fs::create_directory_symlink(lib, kBase / "lib-link");
  }
  // Removes the link itself and not the library behind it. If it stayed, creating it again in the
  // next SetUp would throw.
  void TearDown() override { fs::remove(kBase / "lib-link"); }

  bool trashed(const std::string& name) { return fs::exists(trash / "files" / name); }
};

TEST_F(DeleteSeries, MovesOnlyItemsStrictlyInsideARoot) {
  // One root is missing and the other is written with "/./". A missing root does no harm as long
  // as another one exists, and paths are matched by where they lead, not by how they are spelled.
  auto r = delete_series_blocking(
      {(kBase / "nope").string(), lib.string() + "/./"},
      {(lib / "Alpha").string(), (kBase / "lib-link/Beta/").string(), (lib / "Loose.cbz").string(),
       (lib / "Gone").string(), (lib / "Gamma").string(), (lib / "Gamma/inner").string()});
  ASSERT_TRUE(r) << r.error();
  // Results come back in the spelling they were given, trailing slash included. "Gone" never
  // existed, and "Gamma/inner" had already left with its parent Gamma, so both are passed over
  // without an error.
  std::vector<std::string> want = {(lib / "Alpha").string(), (kBase / "lib-link/Beta/").string(),
                                   (lib / "Loose.cbz").string(), (lib / "Gamma").string()};
  EXPECT_EQ(*r, want);
  for (const char* n : {"Alpha", "Beta", "Loose.cbz", "Gamma"}) EXPECT_TRUE(trashed(n)) << n;
  EXPECT_TRUE(fs::exists(trash / "files" / "Alpha" / "ch 1"));
  std::ifstream info(trash / "info" / "Alpha.trashinfo");
  std::string text((std::istreambuf_iterator<char>(info)), {});
  // The record must name the place the folder came from, since a restore depends on it.
  EXPECT_NE(text.find("Path=" + (lib / "Alpha").string()), std::string::npos) << text;

  // The session's own Trash listing agrees, where a session bus can be had.
  std::string listing = sh("env HOME='" + (kBase / "home").string() + "' XDG_DATA_HOME='" + (kBase / "data").string() +
                           "' dbus-run-session -- gio trash --list 2>/dev/null");
  // Where dbus-run-session or gio cannot run, the listing is empty and these checks are skipped.
  if (!listing.empty()) {
    EXPECT_NE(listing.find("trash:///Alpha\t" + (lib / "Alpha").string()), std::string::npos) << listing;
    EXPECT_NE(listing.find("trash:///Loose.cbz\t"), std::string::npos) << listing;
  }
}

TEST_F(DeleteSeries, RefusalsAndStops) {
  struct Case {
    std::vector<std::string> roots, paths;
    std::string error;
  };
  const std::string refuse = "Refusing to delete a folder outside your library: ";
  // In the first two cases no root exists, which is an error even with nothing to delete. The next
  // three are the root itself, a link that leads out, and "Beta/../..", which climbs to the parent
  // of the library. The last has a good path before a bad one. Each refusal quotes the path as it
  // was given.
  const Case cases[] = {
      {{(kBase / "nope").string()}, {}, "Library folder not found."},
      {{}, {(lib / "Beta").string()}, "Library folder not found."},
      {{lib.string()}, {lib.string() + "/"}, refuse + lib.string() + "/"},
      {{lib.string()}, {(lib / "Escape").string()}, refuse + (lib / "Escape").string()},
      {{lib.string()}, {(lib / "Beta/../..").string()}, refuse + (lib / "Beta/../..").string()},
      {{lib.string()}, {(lib / "Alpha").string(), (outside / "Keep").string()}, refuse + (outside / "Keep").string()},
  };
  for (const auto& c : cases) {
    auto r = delete_series_blocking(c.roots, c.paths);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(trashed("Alpha"));  // moved before the refusal
  EXPECT_TRUE(fs::exists(outside / "Keep"));
  EXPECT_TRUE(fs::exists(lib));

  // With an existing root, an empty list is a success that moved nothing, unlike the first case
  // above.
  auto empty = delete_series_blocking({lib.string()}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // A root inside another given root is an ordinary item of the outer one.
  auto nested = delete_series_blocking({(lib / "Nested").string(), lib.string()}, {(lib / "Nested").string()});
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->size(), 1u);
  EXPECT_TRUE(trashed("Nested"));
}

TEST_F(DeleteSeries, ListsOnlyWhatWasMoved) {
  // A socket is neither a folder nor a file: left alone and not listed.
  fs::path sock = lib / "Beta" / "s.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto r = delete_series_blocking({lib.string()}, {sock.string(), (lib / "Alpha").string()});
  ::close(fd);
  ASSERT_TRUE(r) << r.error();
  // The skipped socket does not end the run: Alpha, which comes after it, is still moved.
  EXPECT_EQ(*r, std::vector<std::string>{(lib / "Alpha").string()});
  EXPECT_TRUE(fs::exists(fs::symlink_status(sock)));

  // A Trash that cannot be made stops the run with its reason.
  fs::create_directories(trash.parent_path());
  fs::remove_all(trash);
  // A plain file where the folder should be makes creation fail for every user, while permission
  // bits would not stop root.
  std::ofstream(trash) << "not a folder";
  auto refused = delete_series_blocking({lib.string()}, {(lib / "Beta").string()});
  // Removed before the assertions, since a failing one leaves the test at once.
  fs::remove(trash);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not delete " + (lib / "Beta").string() + ": ")) << refused.error();
  // The message must go on after the prefix. The reason itself varies with the system, so only its
  // presence is checked.
  EXPECT_GT(refused.error().size(), ("Could not delete " + (lib / "Beta").string() + ": ").size());
  EXPECT_TRUE(fs::exists(lib / "Beta"));
}

}  // namespace
}  // namespace varnel::library
