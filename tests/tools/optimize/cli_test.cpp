// The optimizer through the real program: `varnel --invoke` on a series
// made at test time, checked with zipinfo, 7z, webpinfo, dwebp and avifdec,
// and `varnel --serve` for a cancel sent while a run works.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/invoke_cli.h"
#include "tests/served_cli.h"
#include "tests/tools/optimize/fixture.h"

namespace varnel::optimize {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace varnel::testing;

// Runs the built program as a separate process and lets command line tools judge the files it
// writes. run_args builds the arguments, ok() invokes a command and parses its JSON reply, and
// pages_below unpacks the archives so that single pages can be checked. One test follows a run
// from output to undo; the other two interrupt a run, by killing the process and by a cancel
// request to a server. They then look for broken pages or leftover temporary files.
class OptimizeCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without the tools reports a
    // skip instead of failures.
    for (const char* t : {"zipinfo", "7z", "webpinfo", "dwebp", "avifdec", "unzip"})
      if (!have_tool(t)) GTEST_SKIP() << t << " is not installed";
  }
  // A failed command records a test failure and returns JSON null, so the caller can go on without
  // parsing an error message.
  ojson ok(const std::string& name, const ojson& args) {
    auto r = invoke_cli(VARNEL_EXE, tmp.path(), name, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    return r.status == 0 ? ojson::parse(r.out) : ojson();
  }
  // Joins the error stream to the output, so messages a tool prints there are searched and shown
  // too.
  std::string sh(const std::string& cmd) { return sh_output(cmd + " 2>&1"); }
  TempDir tmp;
};

// The field only is sent as an explicit null rather than left out.
ojson run_args(const fs::path& p, const std::string& format, int threads = 0) {
  return {{"path", p.string()}, {"format", format},   {"maxWidth", 0},      {"maxHeight", 0},
          {"quality", 80},      {"grayscale", false}, {"threads", threads}, {"only", nullptr}};
}

// Every page below `dir` (loose or inside a CBZ), extracted to files.
std::vector<fs::path> pages_below(const fs::path& dir, const fs::path& scratch) {
  std::vector<fs::path> out;
  int n = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    if (e.path().extension() == ".cbz") {
      // A numbered folder per archive keeps pages with equal names in two volumes from overwriting
      // each other.
      const fs::path to = scratch / std::to_string(n++);
      fs::create_directories(to);
      // The output folders have spaces and brackets in their names, so the path has to be quoted
      // for the shell.
      EXPECT_TRUE(sh_in(to, "unzip -q '" + e.path().string() + "'")) << e.path();
      // Text entries are left out here, while loose files are taken whatever their type; the
      // callers filter by extension.
      for (auto& x : fs::recursive_directory_iterator(to))
        if (x.is_regular_file() && x.path().extension() != ".txt") out.push_back(x.path());
    } else {
      out.push_back(e.path());
    }
  }
  return out;
}

TEST_F(OptimizeCli, WebpAndAvifCopiesPassTheSystemTools) {
  auto s = make_optimize_series(tmp / "lib" / "Series");
  // The spaces and capitals are deliberate: the output folder must still be named with plain webp.
  auto r = ok("optimize_images", run_args(s.root, " WebP "));
  const fs::path out = s.root / "optimized cbz (webp)";
  ASSERT_EQ(r["output_dir"], out.string());
  EXPECT_EQ(r["files"], 6);
  const std::string info = sh("zipinfo -v '" + (out / "Vol 1.cbz").string() + "'");
  EXPECT_NE(info.find("pages/001.webp"), std::string::npos) << info;
  EXPECT_EQ(info.find("\\"), std::string::npos) << info;
  // Every entry stored and dated 1980-01-01, the text entry (deflated in the source) too.
  std::istringstream lines(sh("zipinfo '" + (out / "Vol 1.cbz").string() + "'"));
  // Without this count the loop would pass on a listing that holds no page at all.
  int stored = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(".webp")) {
      EXPECT_NE(line.find(" stor 80-Jan-01 00:00 "), std::string::npos) << line;
      ++stored;
    }
    if (line.ends_with("info.txt")) EXPECT_NE(line.find(" stor 80-Jan-01 00:00 "), std::string::npos) << line;
  }
  EXPECT_EQ(stored, 2);
  EXPECT_NE(sh("7z t '" + (out / "Vol 1.cbz").string() + "'").find("Everything is Ok"), std::string::npos);
  EXPECT_NE(sh("7z t '" + (out / "Vol 2.cbz").string() + "'").find("Everything is Ok"), std::string::npos);
  // The text entry is stored anew, but its content must be that of the source.
  EXPECT_EQ(sh("unzip -p '" + (out / "Vol 1.cbz").string() + "' info.txt"), s.text);
  for (const auto& page : pages_below(out, tmp / "x-webp")) {
    if (page.extension() != ".webp") continue;
    EXPECT_NE(sh("webpinfo '" + page.string() + "'").find("No error detected."), std::string::npos) << page;
  }

  ok("optimize_images", run_args(s.root, "avif"));
  int avif = 0;
  for (const auto& page : pages_below(s.root / "optimized cbz (avif)", tmp / "x-avif")) {
    if (page.extension() != ".avif") continue;
    ++avif;
    // The decoded picture is overwritten for each page, as just the exit status of the decoder
    // matters.
    EXPECT_TRUE(sh_in(tmp.path(), "avifdec '" + page.string() + "' '" + (tmp / "dec.png").string() + "' >/dev/null"))
        << page;
  }
  EXPECT_GE(avif, 5);
  // A successful undo replies with null. A failed call would return null here as well, but ok()
  // has then already recorded the failure.
  EXPECT_EQ(ok("undo_optimize", {{"outputDir", (s.root / "optimized cbz (avif)").string()}}), ojson());
  EXPECT_FALSE(fs::exists(s.root / "optimized cbz (avif)"));
  // This folder belongs to the source series, so undo must refuse it; otherwise it could delete
  // the originals.
  auto refused =
      invoke_cli(VARNEL_EXE, tmp.path(), "undo_optimize", {{"outputDir", (s.root / "volumes cbz").string()}});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.out.find("Refusing to delete a folder that is not a varnel output"), std::string::npos);
}

TEST_F(OptimizeCli, ARunKilledInTheLoosePhaseThenRerunLeavesWholePages) {
  const fs::path series = tmp.dir("lib/Long");
  for (int p = 0; p < 120; ++p)
    write_bytes(series / "Ch 1" / (std::to_string(100 + p) + ".jpg"), noise_page(static_cast<unsigned>(p), 600, 800));
  const fs::path out = series / "optimized images (webp)";
  // Built before the fork, so the child has little left to do before it becomes the program.
  const std::string args = run_args(series, "webp", 2).dump();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Keeps the cache of the child inside the folder of the test.
    setenv("XDG_CACHE_HOME", (tmp / "xdg-cache").c_str(), 1);
    execl(VARNEL_EXE, VARNEL_EXE, "--invoke", "optimize_images", args.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the exit handlers or flushing
    // the buffers copied from the test process.
    _exit(127);
  }
  // Kill it once some pages are written, mid-way through the others.
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    int written = 0;
    // The folder may not exist yet in the first rounds, so the error code is taken in place of an
    // exception.
    if (fs::is_directory(out / "Ch 1", ec))
      for (auto& e : fs::directory_iterator(out / "Ch 1", ec)) written += e.path().extension() == ".webp";
    if (written >= 5) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be caught, so the program gets no chance to tidy up.
  kill(pid, SIGKILL);
  int status = 0;
  // The process has to be gone before the rerun, or two runs could write to the same folder.
  waitpid(pid, &status, 0);
  auto r = ok("optimize_images", run_args(series, "webp", 2));
  // Pages finished before the kill must be recognised and not encoded again.
  EXPECT_GT(r["skipped"].get<int>(), 0);
  int pages = 0;
  for (auto& e : fs::directory_iterator(out / "Ch 1")) {
    // A page the kill cut short was never taken as done: the rerun wrote it again through the same temporary name.
    EXPECT_NE(e.path().extension(), ".part") << e.path();
    ++pages;
    EXPECT_TRUE(sh_in(tmp.path(), "dwebp -quiet '" + e.path().string() + "' -o /dev/null")) << e.path();
  }
  // As many as there are sources: pages from both runs together, with none missing or doubled.
  EXPECT_EQ(pages, 120);
}

TEST_F(OptimizeCli, ServedCancelInTheArchivePhaseLeavesNoPartFile) {
  const fs::path series = tmp.dir("lib/Vols");
  std::vector<ZipEntry> pages;
  // Sixty large pages per volume and a single thread leave time for the cancel to arrive during
  // the run.
  for (int p = 0; p < 60; ++p) pages.push_back({std::to_string(100 + p) + ".jpg", noise_page(p, 600, 800)});
  write_bytes(series / "Vol 1.cbz", zip_bytes(pages));
  write_bytes(series / "Vol 2.cbz", zip_bytes(pages));
  Served served(VARNEL_EXE, tmp.path());
  ASSERT_GT(served.port(), 0);
  // The flag is read while the other thread runs, so it is atomic; the result is a plain value and
  // is read only after the join.
  std::atomic<bool> done{false};
  ojson result;
  std::thread run([&] {
    result = served.call("optimize_images", run_args(series, "webp", 1));
    done = true;
  });
  // The run clears the flag when it starts: keep raising it until it ends.
  while (!done) {
    served.call("cancel_optimize", ojson::object());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.join();
  // A cancelled run is answered as a success that carries a cancelled mark, not as an error.
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_TRUE(result["ok"]["cancelled"].get<bool>());
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(series, ec)) EXPECT_NE(e.path().extension(), ".part") << e.path();
}

}  // namespace
}  // namespace varnel::optimize
