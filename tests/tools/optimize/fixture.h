// Series for the optimizer's tests, made at test time: pages encoded with
// libvips from computed pixels, ZIPs written byte by byte so that entry
// names may carry backslashes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/library/page_fixture.h"
#include "tests/tools/dedup/fixture.h"

namespace varnel::testing {

// A colourful page of w × h (JPEG unless `suffix` says otherwise) that
// WebP shrinks well.
inline std::string colour_page(int w, int h, const std::string& suffix = ".jpg[Q=95]") {
  return credits_page(w, h, suffix);
}

// Loose chapters "Ch 1" (p01.jpg, p01.png, p02.jpg) and "Ch 2" (p01.jpg),
// "Vol 1.cbz" holding a backslash-named page, a text entry and a folder
// entry, and "Vol 2.zip".
struct OptimizeSeries {
  std::filesystem::path root;
  std::string text = "Title: test\n";
};

inline OptimizeSeries make_optimize_series(const std::filesystem::path& root) {
  OptimizeSeries s{root};
  write_bytes(root / "Ch 1" / "p01.jpg", colour_page(200, 300));
  write_bytes(root / "Ch 1" / "p01.png", colour_page(200, 300, ".png"));
  write_bytes(root / "Ch 1" / "p02.jpg", colour_page(210, 300));
  write_bytes(root / "Ch 2" / "p01.jpg", colour_page(220, 300));
  write_bytes(root / "Vol 1.cbz", zip_bytes({{"pages/"},
                                             {"pages\\001.jpg", colour_page(200, 300)},
                                             {"info.txt", s.text, 8},
                                             {"pages/002.png", colour_page(200, 310, ".png")}}));
  write_bytes(root / "Vol 2.zip", zip_bytes({{"001.jpg", colour_page(230, 300)}}));
  return s;
}

}  // namespace varnel::testing
