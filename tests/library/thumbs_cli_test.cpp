// Covers, scans and opened files through the real program: `varnel
// --fetch` and `varnel --invoke`, with the cache in a folder of the test.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "library/reader/b64url.h"
#include "library/thumbs/thumb_helpers.h"
#include "library/thumbs/thumb_image.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"
#include "tests/served_cli.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
namespace thumbs = varnel::library::thumbs;
using json = nlohmann::ordered_json;
using varnel::testing::TempDir;

// Single quotes keep `&`, `?` and double quotes literal in the shell that popen starts. A quote
// inside the text closes the string, adds an escaped quote and opens it again, so a'b becomes
// 'a'\''b'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Run {
  // The exit code, or -1 when the command did not exit normally.
  int status;
  std::string out;
};

// stderr joins stdout when `with_events`, for the events --invoke prints.
Run run(const TempDir& home, const std::string& args, bool with_events = false) {
  // Both folders lie inside the test's own directory, so each test starts with an empty cache and
  // thumbs_in knows where to look. `args` goes in as it stands: callers must quote paths, URLs and
  // JSON themselves.
  std::string cmd = "env XDG_CACHE_HOME=" + quote((home / "cache").string()) +
                    " XDG_DATA_HOME=" + quote((home / "data").string()) + " " + VARNEL_EXE + " " + args +
                    (with_events ? " 2>&1" : " 2>/dev/null");
  Run r{};
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it.
  int st = pclose(p);
  // pclose returns a wait status, not an exit code, so the code has to be unpacked first.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::vector<fs::path> thumbs_in(const TempDir& home) {
  std::vector<fs::path> out;
  // With an error code, a cache folder that does not exist yet gives an end iterator, and so an
  // empty list, instead of an exception.
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(home / "cache", ec))
    if (e.is_regular_file() && e.path().parent_path().filename() == "thumbs") out.push_back(e.path());
  return out;
}

// Noise of `w` × `h` RGB pixels encoded as `suffix`.
std::string noise_image(int w, int h, const char* suffix) {
  (void)varnel::testing::image_bytes(1, 1);  // starts the image library
  // One band of noise is used for red, green and blue alike. The cast to bytes clips values
  // outside 0 to 255, which a sigma of 60 does produce.
  VipsImage *grey = nullptr, *rgb = nullptr, *u8 = nullptr;
  vips_gaussnoise(&grey, w, h, "sigma", 60.0, nullptr);
  VipsImage* bands[] = {grey, grey, grey};
  vips_bandjoin(bands, &rgb, 3, nullptr);
  vips_cast_uchar(rgb, &u8, nullptr);
  void* buf = nullptr;
  size_t len = 0;
  vips_image_write_to_buffer(u8, suffix, &buf, &len, nullptr);
  for (VipsImage* img : {grey, rgb, u8}) g_object_unref(img);
  std::string out(static_cast<const char*>(buf), len);
  // The buffer belongs to GLib's allocator, so it is copied into the string before it is released
  // with g_free.
  g_free(buf);
  return out;
}

// Polls about every 10 ms for up to 500 rounds, roughly five seconds. The condition is asked once
// more after the loop, so one that comes true during the last sleep still counts; it must
// therefore be cheap to repeat and free of side effects.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

class ThumbHelpers : public ::testing::Test {
 protected:
  // The helper command and the idle limit are set through free functions, not on an object of the
  // test, so they would carry over into the next test unless put back here.
  void TearDown() override {
    thumbs::helpers_testing::render_here();
    thumbs::helpers_testing::set_idle_limit(std::chrono::seconds(5));
  }
};

TEST_F(ThumbHelpers, AnswerWhatThisProcessWouldMakeAndCloseWhenIdle) {
  std::string truncated = noise_image(800, 1200, ".jpg");
  // Half a JPEG keeps a valid header but loses the rest of its pixel data, so decoding starts and
  // then fails.
  truncated.resize(truncated.size() / 2);
  // The order matters to the checks below: 0, 1 and 4 must render and 5, the truncated one, must
  // not. For the others it is enough that helpers and this process agree.
  const std::string images[] = {noise_image(1600, 2400, ".jpg"),   noise_image(1000, 700, ".png"),
                                noise_image(100, 150, ".png"),     noise_image(300, 200, ".gif"),
                                noise_image(720, 1080, ".webp"),   truncated,
                                std::string("\xFF\xD8\xFFgarbage")};
  std::vector<std::optional<std::string>> here;
  // These in-process results are the reference. Comparing optionals also covers failures: where
  // this process makes nothing, a helper must make nothing too.
  for (const auto& image : images) here.push_back(thumbs::render_jpeg_here(image, {360, 540}));
  ASSERT_TRUE(here[0] && here[1] && here[4]);
  EXPECT_FALSE(here[5]);

  thumbs::render_in_helpers({VARNEL_EXE, "--thumbnail-helper"});
  thumbs::helpers_testing::set_idle_limit(std::chrono::milliseconds(200));
  // Three callers at once, as the thumbnail cache allows.
  std::vector<std::thread> callers;
  // Each caller has its own stretch of seven slots, so the threads never write the same element
  // and need no lock. Caller 2 with image 3 writes slot 2 * 7 + 3 = 17, which is later compared
  // with here[17 % 7], again image 3.
  std::vector<std::optional<std::string>> got(3 * std::size(images));
  for (int k = 0; k < 3; ++k)
    callers.emplace_back([&, k] {
      for (std::size_t i = 0; i < std::size(images); ++i)
        got[k * std::size(images) + i] = thumbs::render_jpeg(images[i], {360, 540});
    });
  for (auto& c : callers) c.join();
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], here[i % std::size(images)]) << i;
  // Asked straight after the last answer, within the 200 ms idle limit, when a helper should still
  // be alive. The next check then gives the helpers up to five seconds to close.
  EXPECT_GE(thumbs::helpers_testing::live(), 1u);
  EXPECT_TRUE(eventually([] { return thumbs::helpers_testing::live() == 0; }));
  // A new request starts a new helper.
  EXPECT_EQ(thumbs::render_jpeg(images[0], {360, 540}), here[0]);
}

TEST_F(ThumbHelpers, AHelperThatCannotStartLeavesTheWorkHereOneThatDiesGivesNone) {
  const std::string image = noise_image(400, 600, ".png");
  auto here = thumbs::render_jpeg_here(image, {120, 180});
  ASSERT_TRUE(here);
  // No program exists at this path, so no helper can start. The image is then rendered in this
  // process, which gives the same bytes and leaves no helper counted as live.
  thumbs::render_in_helpers({"/nonexistent/varnel", "--thumbnail-helper"});
  EXPECT_EQ(thumbs::render_jpeg(image, {120, 180}), here);
  EXPECT_EQ(thumbs::helpers_testing::live(), 0u);
  // Starts, then exits without an answer.
  thumbs::render_in_helpers({"/bin/sh", "-c", "exit 0"});
  // Once a helper has started, its death is taken as the answer "no thumbnail". The work is not
  // repeated here, so an image that brings down a helper cannot do the same to the caller.
  EXPECT_EQ(thumbs::render_jpeg(image, {120, 180}), std::nullopt);
  EXPECT_EQ(thumbs::helpers_testing::live(), 0u);
  // Setting a new command is enough to recover; the earlier failure is not remembered.
  thumbs::render_in_helpers({VARNEL_EXE, "--thumbnail-helper"});
  EXPECT_EQ(thumbs::render_jpeg(image, {120, 180}), here);
}

// The long-running host makes thumbnails without mapping the image library.
TEST(ThumbsServe, PageThumbnailsComeFromHelpers) {
  TempDir t;
  varnel::testing::write_bytes(t / "lib/S/Ch 1/001.jpg", noise_image(1200, 1800, ".jpg"));
  varnel::testing::Served served(VARNEL_EXE, t.path());
  ASSERT_GT(served.port(), 0);
  // The series folder is passed base64url-encoded, so its slashes need no escaping in the query.
  auto reply = served.get("/reader/?p=" + varnel::library::b64url_encode((t / "lib/S").string()) + "&c=0&pg=0&tp=1");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "image/jpeg");
  EXPECT_EQ(reply.body.substr(0, 3), "\xFF\xD8\xFF");
  // Lists every file mapped into the serving process. It is read after the thumbnail was answered,
  // so the image library would show up if the host had decoded the page itself.
  std::ifstream maps("/proc/" + std::to_string(served.pid()) + "/maps");
  std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // Proves that the list was really read. An unreadable file would leave `all` empty, and the
  // libvips check would then pass without showing anything.
  EXPECT_NE(all.find("libc.so"), std::string::npos);
  EXPECT_EQ(all.find("libvips"), std::string::npos);
}

TEST(ThumbsCli, CoverIsMadeOnceThenServedFromTheCache) {
  TempDir t;
  varnel::testing::write_bytes(t / "lib/S/Ch 1/001.jpg", varnel::testing::image_bytes(1000, 3000));
  std::string url = "reader://localhost/?p=" + varnel::library::b64url_encode((t / "lib/S").string()) + "&c=0&pg=0&t=2";
  // The status and headers go to standard output, while the body goes to the file named by -o.
  auto first = run(t, "--fetch " + quote(url) + " -o " + quote((t / "one.jpg").string()));
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.out.substr(0, 3), "200");
  EXPECT_NE(first.out.find("Content-Type: image/jpeg"), std::string::npos);
  EXPECT_NE(first.out.find("Cache-Control: max-age=86400"), std::string::npos);
  auto files = thumbs_in(t);
  // Exactly one file must exist, since files[0] is overwritten next to mark it.
  ASSERT_EQ(files.size(), 1u);

  // The second answer is the stored file, whatever it holds.
  varnel::testing::write_bytes(files[0], "stored bytes");
  // This is a new process with the same cache folder, so the answer can only come from disk and
  // not from memory left by the first run.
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
  // Events, possible log lines and the result share one stream here, so the output is taken apart
  // line by line below.
  ASSERT_EQ(scan.status, 0) << scan.out;
  std::size_t progress = 0, batched = 0;
  json result;
  std::size_t pos = 0;
  while (pos < scan.out.size()) {
    auto nl = scan.out.find('\n', pos);
    // Without exceptions, a line that is not JSON gives a discarded value. That is neither an
    // object nor an array, so the line is skipped. On a last line without a newline, `nl - pos` is
    // huge and substr cuts it to what is left.
    auto line = json::parse(scan.out.substr(pos, nl - pos), nullptr, false);
    pos = nl == std::string::npos ? scan.out.size() : nl + 1;
    if (line.is_object() && line.contains("event")) {
      if (line["event"] == "scan:progress") ++progress;
      // Items are added up instead of batches, because how the 30 results are split over batches
      // is not part of the check.
      if (line["event"] == "scan:batch") batched += line["payload"]["items"].size();
    } else if (line.is_array()) {
      // The only array printed on a line of its own is taken to be the command's result.
      result = line;
    }
  }
  EXPECT_EQ(progress, 31u) << "one per path and the final one";
  EXPECT_EQ(batched, 30u);
  EXPECT_EQ(result.size(), 30u);

  // Two volumes make the expected index tell something: "Vol 2.cbz" is the second chapter, and
  // counting from zero gives 1.
  varnel::testing::make_zip(t / "lib/V/Vol 1.cbz", {"1.jpg"});
  varnel::testing::make_zip(t / "lib/V/Vol 2.cbz", {"1.jpg"});
  auto target = run(
      t, "--invoke open_file_target " +
             quote(json{{"file", (t / "lib/V/Vol 2.cbz").string()}, {"seriesPath", (t / "lib/V").string()}}.dump()));
  ASSERT_EQ(target.status, 0) << target.out;
  // Standard error was dropped for this run, so the whole output must parse as one JSON value.
  // Ordered JSON compares keys in sequence, so series_path has to come first.
  EXPECT_EQ(json::parse(target.out), (json{{"series_path", (t / "lib/V").string()}, {"chapter_index", 1}}));
}

}  // namespace
