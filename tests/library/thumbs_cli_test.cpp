// Covers, scans and opened files through the real program: `varnel
// --fetch` and `varnel --invoke`, with the cache in a folder of the test.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "library/reader/b64url.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using varnel::testing::TempDir;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Run {
  int status;
  std::string out;
};

// stderr joins stdout when `with_events`, for the events --invoke prints.
Run run(const TempDir& home, const std::string& args, bool with_events = false) {
  std::string cmd = "env XDG_CACHE_HOME=" + quote((home / "cache").string()) +
                    " XDG_DATA_HOME=" + quote((home / "data").string()) + " " + VARNEL_EXE + " " + args +
                    (with_events ? " 2>&1" : " 2>/dev/null");
  Run r{};
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::vector<fs::path> thumbs_in(const TempDir& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(home / "cache", ec))
    if (e.is_regular_file() && e.path().parent_path().filename() == "thumbs") out.push_back(e.path());
  return out;
}

TEST(ThumbsCli, CoverIsMadeOnceThenServedFromTheCache) {
  TempDir t;
  varnel::testing::write_bytes(t / "lib/S/Ch 1/001.jpg", varnel::testing::image_bytes(1000, 3000));
  std::string url = "reader://localhost/?p=" + varnel::library::b64url_encode((t / "lib/S").string()) + "&c=0&pg=0&t=2";
  auto first = run(t, "--fetch " + quote(url) + " -o " + quote((t / "one.jpg").string()));
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.out.substr(0, 3), "200");
  EXPECT_NE(first.out.find("Content-Type: image/jpeg"), std::string::npos);
  EXPECT_NE(first.out.find("Cache-Control: max-age=86400"), std::string::npos);
  auto files = thumbs_in(t);
  ASSERT_EQ(files.size(), 1u);

  // The second answer is the stored file, whatever it holds.
  varnel::testing::write_bytes(files[0], "stored bytes");
  auto second = run(t, "--fetch " + quote(url) + " -o " + quote((t / "two.jpg").string()));
  EXPECT_EQ(second.out.substr(0, 3), "200");
  EXPECT_EQ(varnel::testing::read_all(t / "two.jpg"), "stored bytes");
}

TEST(ThumbsCli, ShallowScanEventsAndOpenedFile) {
  TempDir t;
  json paths = json::array();
  for (int i = 0; i < 30; ++i)
    paths.push_back(t.chapter("lib/S" + std::to_string(i) + "/Ch 1", 1).parent_path().string());
  auto scan =
      run(t, "--invoke scan_series_paths_shallow " + quote(json{{"root", "lib"}, {"paths", paths}}.dump()), true);
  ASSERT_EQ(scan.status, 0) << scan.out;
  std::size_t progress = 0, batched = 0;
  json result;
  std::size_t pos = 0;
  while (pos < scan.out.size()) {
    auto nl = scan.out.find('\n', pos);
    auto line = json::parse(scan.out.substr(pos, nl - pos), nullptr, false);
    pos = nl == std::string::npos ? scan.out.size() : nl + 1;
    if (line.is_object() && line.contains("event")) {
      if (line["event"] == "scan:progress") ++progress;
      if (line["event"] == "scan:batch") batched += line["payload"]["items"].size();
    } else if (line.is_array()) {
      result = line;
    }
  }
  EXPECT_EQ(progress, 31u) << "one per path and the final one";
  EXPECT_EQ(batched, 30u);
  EXPECT_EQ(result.size(), 30u);

  varnel::testing::make_zip(t / "lib/V/Vol 1.cbz", {"1.jpg"});
  varnel::testing::make_zip(t / "lib/V/Vol 2.cbz", {"1.jpg"});
  auto target = run(
      t, "--invoke open_file_target " +
             quote(json{{"file", (t / "lib/V/Vol 2.cbz").string()}, {"seriesPath", (t / "lib/V").string()}}.dump()));
  ASSERT_EQ(target.status, 0) << target.out;
  EXPECT_EQ(json::parse(target.out), (json{{"series_path", (t / "lib/V").string()}, {"chapter_index", 1}}));
}

}  // namespace
