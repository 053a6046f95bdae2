// Series for the duplicate finder's tests, made at test time: pages are
// encoded with libvips from pixels computed here (a smooth "credits" page
// whose look survives re-compression and resizing, and noise pages that
// resemble nothing), chapters are folders, ZIPs written byte by byte and
// 7z files made with 7z.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "library/image/page_decoders.h"
#include "tests/library/fixture.h"
#include "tests/page_edit/fixture.h"

namespace varnel::testing {

namespace fs = std::filesystem;

// RGB pixels encoded in the format of `suffix` (".jpg[Q=40]", ".png" …).
inline std::string encode_rgb(const std::vector<std::uint8_t>& rgb, int w, int h, const std::string& suffix) {
  library::init_decoders();
  VipsImage* img = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t len = 0;
  if (vips_image_write_to_buffer(img, suffix.c_str(), &buf, &len, nullptr) != 0) vips_error_clear();
  g_object_unref(img);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// The bytes a "data:…;base64," URL carries; empty when it is not one.
inline std::string data_url_bytes(const std::string& url) {
  const auto comma = url.find(";base64,");
  if (!url.starts_with("data:") || comma == std::string::npos) return {};
  const std::string b64 = url.substr(comma + 8);
  std::string out(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return {};
  std::size_t pad = 0;
  for (auto it = b64.rbegin(); it != b64.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// A smooth page: soft diagonal bands and a dark block, w × h.
inline std::string credits_page(int w, int h, const std::string& suffix = ".jpg[Q=92]") {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      double g = 128 + 100 * std::sin(6.0 * u + 3.0 * v) * std::cos(4.0 * v);
      if (u > 0.55 && u < 0.8 && v > 0.2 && v < 0.45) g = 30;
      auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(g);
      p[1] = static_cast<std::uint8_t>(255 - g / 2);
      p[2] = static_cast<std::uint8_t>(g / 3);
    }
  return encode_rgb(px, w, h, suffix);
}

// Blocky noise from `seed`: no two seeds look alike.
inline std::string noise_page(unsigned seed, int w = 90, int h = 120, const std::string& suffix = ".jpg[Q=90]") {
  std::mt19937 rng(seed);
  const int bw = 10, bh = 15;
  std::vector<std::uint8_t> level(static_cast<std::size_t>(w / bw + 1) * (h / bh + 1));
  for (auto& l : level) l = static_cast<std::uint8_t>(rng() & 0xFF);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t l = level[static_cast<std::size_t>(y / bh) * (w / bw + 1) + x / bw];
      auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = p[1] = p[2] = l;
    }
  return encode_rgb(px, w, h, suffix);
}

// 7z archive `archive` holding `files` (name → bytes), made with the 7z tool.
inline bool make_7z(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path stage = archive.parent_path() / (".stage-" + archive.filename().string());
  for (const auto& [name, bytes] : files) write_bytes(stage / name, bytes);
  const bool ok = sh_in(stage, "7z a -bd '" + archive.string() + "' .");
  fs::remove_all(stage);
  return ok;
}

// The series of the end-to-end checks, in two volume folders (a series
// folder holding archives lists only those, so the mixed kinds live apart):
//   Vol 1/Ch 1 (folder): two pages, the credits page
//   Vol 2/Ch 2.cbz: a page, the ad page, the credits page (the same bytes)
//   Vol 2/Ch 3.7z: a page, the credits page (the same bytes)
//   Vol 1/Ch 4 (folder): a page, the ad page (the same bytes), the credits page re-compressed
//   Vol 2/Ch 5.cbz (Deflate): a page, the credits page resized
//   Vol 2/Covers/cover.jpg: not a chapter (the volume's archives are)
// Exact groups: credits × 3 (chapters 1–3) and ad × 2 (chapters 2, 4); with
// similar pages the credits cluster holds all five.
struct DedupSeries {
  fs::path root;
  std::string credits, credits_recompressed, credits_resized, ad;
  bool has_7z = false;
  fs::path ch1() const { return root / "Vol 1" / "Ch 1"; }
  fs::path ch2() const { return root / "Vol 2" / "Ch 2.cbz"; }
  fs::path ch3() const { return root / "Vol 2" / "Ch 3.7z"; }
  fs::path ch4() const { return root / "Vol 1" / "Ch 4"; }
  fs::path ch5() const { return root / "Vol 2" / "Ch 5.cbz"; }
};

inline DedupSeries make_dedup_series(const fs::path& root) {
  DedupSeries s;
  s.root = root;
  s.credits = credits_page(240, 320);
  s.credits_recompressed = credits_page(240, 320, ".jpg[Q=35]");
  s.credits_resized = credits_page(180, 240, ".jpg[Q=92]");
  s.ad = noise_page(999, 120, 160);
  write_bytes(s.ch1() / "01.jpg", noise_page(1));
  write_bytes(s.ch1() / "02.jpg", noise_page(2));
  write_bytes(s.ch1() / "03.jpg", s.credits);
  write_bytes(s.ch2(), zip_bytes({{.name = "01.jpg", .data = noise_page(3)},
                                  {.name = "02.jpg", .data = s.ad},
                                  {.name = "03.jpg", .data = s.credits}}));
  s.has_7z = have_tool("7z") && make_7z(s.ch3(), {{"01.jpg", noise_page(4)}, {"02.jpg", s.credits}});
  write_bytes(s.ch4() / "01.jpg", noise_page(5));
  write_bytes(s.ch4() / "02.jpg", s.ad);
  write_bytes(s.ch4() / "03.jpg", s.credits_recompressed);
  write_bytes(s.ch5(), zip_bytes({{.name = "01.jpg", .data = noise_page(6), .method = 8},
                                  {.name = "02.jpg", .data = s.credits_resized, .method = 8}}));
  write_bytes(root / "Vol 2" / "Covers" / "cover.jpg", noise_page(7));
  return s;
}

}  // namespace varnel::testing
