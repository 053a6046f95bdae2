/*
 * Runs the built thumbnailer and preview programs as child processes and judges them by exit
 * status and the files they leave. run launches a command, slurp reads a result back, and
 * small_png makes page data in memory through libvips, which the fixture must initialise first.
 * Input and output share a directory that is created before each test and removed after it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zip_builder.h"

namespace fs = std::filesystem;
using namespace varnel::quicklook::test;

namespace {

int run(const std::string& cmd) {
  // A program killed by a signal gives -1, so a crash cannot pass for exit status 0. The command
  // reaches the shell unquoted, hence paths must contain no spaces.
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes small_png() {
  VipsImage* im = nullptr;
  vips_black(&im, 30, 40, "bands", 3, nullptr);
  void* buf = nullptr;
  std::size_t len = 0;
  vips_pngsave_buffer(im, &buf, &len, nullptr);
  // libvips allocates buf with GLib, so the bytes are copied out before g_free releases it.
  Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  g_object_unref(im);
  return out;
}

class Cli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("cli_test"), 0); }
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ql-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

}  // namespace

TEST_F(Cli, BadInputsExitNonZeroWithoutOutput) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"not a zip", text("hello, this is text")},
      {"empty", {}},
      {"text only", build_zip({{"notes.txt", "hi"}, {"ComicInfo.xml", "<x/>"}})},
  };
  for (const auto& c : cases) {
    // in.cbz is overwritten in each round, which is why the directory count below is one.
    write_file(dir / "in.cbz", c.bytes);
    const std::string in = (dir / "in.cbz").string();
    EXPECT_NE(run(std::string(QL_THUMBNAILER) + " -s 256 " + in + " " + (dir / "out.png").string()), 0) << c.what;
    EXPECT_NE(run(std::string(QL_PREVIEW) + " " + in + " " + (dir / "out.mhtml").string()), 0) << c.what;
    EXPECT_FALSE(fs::exists(dir / "out.png")) << c.what;
    EXPECT_FALSE(fs::exists(dir / "out.mhtml")) << c.what;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // only in.cbz: no temporaries
  // A missing output path and a size of 0 are refused as well.
  EXPECT_NE(run(std::string(QL_THUMBNAILER) + " " + (dir / "in.cbz").string()), 0);
  EXPECT_NE(run(std::string(QL_THUMBNAILER) + " -s 0 a b"), 0);
}

TEST_F(Cli, WritesThumbnailAndPreview) {
  write_file(dir / "in.cbz", build_zip({{"001.png", body(small_png())}, {"002.png", body(small_png()), 8}}));
  const std::string in = (dir / "in.cbz").string();
  ASSERT_EQ(run(std::string(QL_THUMBNAILER) + " -s 256 " + in + " " + (dir / "out.png").string()), 0);
  const std::string png = slurp(dir / "out.png");
  // The PNG signature takes 8 bytes, with the letters PNG at positions 1 to 3.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");

  ASSERT_EQ(run(std::string(QL_PREVIEW) + " " + in + " " + (dir / "out.mhtml").string()), 0);
  const std::string doc = slurp(dir / "out.mhtml");
  EXPECT_NE(doc.find("Content-ID: <p0>"), std::string::npos);
  EXPECT_NE(doc.find("Content-ID: <p1>"), std::string::npos);
  EXPECT_NE(doc.find("Content-ID: <logo>"), std::string::npos);  // the resource beside the program
}
