// The library commands through the real program: `varnel --invoke`.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/library/fixture.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using varnel::testing::make_zip;
using varnel::testing::TempDir;

// Runs the built program once per command and checks its exit status and standard output, so
// argument parsing, the command and the printed JSON are tested together. Each test builds a tree
// in a TempDir, which also serves as the program's cache and data home, and reads the outcome from
// an Answer.
struct Answer {
  int status;
  std::string out;
};

Answer invoke(const TempDir& home, const std::string& name, const json& args) {
  std::string payload = args.dump();
  std::string quoted = "'";
  // Inside single quotes the shell takes everything literally except a quote, so it's becomes
  // it'\''s: close, escaped quote, reopen.
  for (char c : payload) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  // Both homes lie in the test's folder, which keeps runs apart from the user's own data. Only the
  // JSON is escaped, so name and the paths must hold no single quote.
  std::string cmd = "env XDG_CACHE_HOME='" + (home / "cache").string() + "' XDG_DATA_HOME='" +
                    (home / "data").string() + "' " + VARNEL_EXE + " --invoke " + name + " " + quoted + " 2>/dev/null";
  Answer a{};
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) a.out.append(buf, n);
  int st = pclose(p);
  // A program ended by a signal has no exit status and is given as -1.
  a.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return a;
}

TEST(LibraryCli, SeriesVolumesOfTwoVolumeArchivesAndOfLooseChapters) {
  TempDir t;
  make_zip(t / "Two/Vol 1.cbz", {"Ch 1/1.jpg", "Ch 1/2.jpg", "Ch 2/1.jpg", "Ch 3/1.jpg"});
  make_zip(t / "Two/Vol 2.cbz", {"Ch 4/1.jpg", "Ch 5/1.jpg", "Ch 6/1.jpg"});
  for (int i = 1; i <= 20; ++i) t.chapter("Loose/Chapter " + std::to_string(i));

  auto two = invoke(t, "series_volumes", {{"path", (t / "Two").string()}});
  ASSERT_EQ(two.status, 0) << two.out;
  auto v = json::parse(two.out);
  ASSERT_EQ(v.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(v[k]["n"], k + 1);
    EXPECT_EQ(v[k]["bytes"], fs::file_size(t / ("Two/Vol " + std::to_string(k + 1) + ".cbz")));
    ASSERT_EQ(v[k]["chapters"].size(), 3u);
    for (int c = 0; c < 3; ++c) {
      // Numbering runs on across volumes: the second volume's first chapter (k = 1, c = 0) has num
      // 4 and index 3.
      EXPECT_EQ(v[k]["chapters"][c]["num"], 3 * k + c + 1);
      EXPECT_EQ(v[k]["chapters"][c]["index"], 3 * k + c);
    }
  }
  auto loose = invoke(t, "series_volumes", {{"path", (t / "Loose").string()}});
  EXPECT_EQ(loose.status, 0);
  // A series without volumes is a valid answer, null with status 0, not an error.
  EXPECT_EQ(loose.out, "null\n");
}

TEST(LibraryCli, ChapterNumbersAndCount) {
  TempDir t;
  t.chapter("S/Ch 3.5");
  t.chapter("S/Extra");
  t.chapter("S/Ch 3");
  t.file("file.txt");
  auto numbers = invoke(t, "chapter_numbers", {{"path", (t / "S").string()}});
  EXPECT_EQ(numbers.status, 0);
  // Sorted by number rather than creation, with the unnumbered "Extra" last as null.
  EXPECT_EQ(json::parse(numbers.out), json::parse("[3, 3.5, null]"));
  auto count = invoke(t, "chapter_count", {{"path", (t / "S").string()}});
  EXPECT_EQ(count.out, "3\n");

  for (const char* cmd : {"chapter_numbers", "chapter_count"}) {
    auto path = (t / "file.txt").string();
    auto a = invoke(t, cmd, {{"path", path}});
    EXPECT_EQ(a.status, 1) << cmd;
    // The message is expected on standard output, as invoke discards standard error.
    EXPECT_EQ(a.out, "Not a folder: " + path + "\n") << cmd;
  }
}

}  // namespace
