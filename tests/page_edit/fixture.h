// Series folders for the page editor's tests, made at test time: pages are
// images whose size tells them apart, archives are ZIPs written byte by
// byte (stored, Deflate or Zstandard) or 7z files made with 7z.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "library/image/page_decoders.h"
#include "library/model/chapter_cache.h"
#include "library/pages/archive.h"
#include "library/pages/page_epoch.h"
#include "tests/library/page_fixture.h"

namespace varnel::testing {

namespace fs = std::filesystem;

// A fresh folder per test, with the page-edit store inside it.
class PageEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    dir = fs::temp_directory_path() / ("varnel-pe-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir);
    fs::create_directories(dir / "lib");
    library::set_page_edit_root_for_testing(dir / "cache" / "page-edits");
    library::init_decoders();
  }
  void TearDown() override {
    library::set_page_edit_root_for_testing(std::nullopt);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path series(const std::string& name = "Series") {
    fs::path s = dir / "lib" / name;
    fs::create_directories(s);
    return s;
  }
  fs::path store() const { return dir / "cache" / "page-edits"; }
  std::size_t backups() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(store(), ec))
      if (e.is_directory()) ++n;
    return n;
  }
  fs::path dir;
};

// An image of w × h in the format of `suffix` (".jpg", ".png" …) holding
// one grey level, or a colour ramp when `colour`.
inline std::string picture(int w, int h, const char* suffix, int bands = 3, int level = 200) {
  VipsImage* img = nullptr;
  vips_black(&img, w, h, "bands", bands, nullptr);
  VipsImage* lit = nullptr;
  vips_linear1(img, &lit, 1.0, level, "uchar", TRUE, nullptr);
  g_object_unref(img);
  void* buf = nullptr;
  size_t len = 0;
  if (vips_image_write_to_buffer(lit, suffix, &buf, &len, nullptr) != 0) vips_error_clear();
  g_object_unref(lit);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// Width and height of image bytes (0, 0 when they do not decode).
inline std::pair<int, int> dims(const std::string& bytes) {
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) {
    vips_error_clear();
    return {0, 0};
  }
  std::pair<int, int> d{vips_image_get_width(img), vips_image_get_height(img)};
  g_object_unref(img);
  return d;
}

// Entry names and whole bytes of a ZIP, in central-directory order.
inline std::vector<std::pair<std::string, std::string>> zip_contents(const fs::path& p) {
  std::vector<std::pair<std::string, std::string>> out;
  auto zip = library::archive::ZipReader::open(p);
  if (!zip) return out;
  for (std::uint64_t i = 0; i < zip->count(); ++i) out.emplace_back(*zip->name(i), zip->read(i).value_or(""));
  return out;
}

// Every regular file below `root` with its bytes, for before/after checks.
inline std::vector<std::pair<std::string, std::string>> tree(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), root).string(), read_all(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace varnel::testing
