// Test fixtures made at run time for the shell-driven checks:
//   fixtures seeds DIR   a few small archives, the fuzz harness's corpus
//   fixtures cbz FILE    a one-page CBZ with a 600x900 JPEG cover
//   fixtures cbz61 FILE  a CBZ of 61 JPEG pages, the first one red
//   fixtures pixel PNG X Y   prints the red, green and blue at (X, Y)
#include <vips/vips.h>

#include <cstdio>
#include <string>

#include "zip_builder.h"

using namespace varnel::quicklook::test;

namespace {

Bytes jpeg(int w, int h, double r = 190, double g = 190, double b = 190) {
  VipsImage *black = nullptr, *lit = nullptr, *u8 = nullptr;
  vips_black(&black, w, h, "bands", 3, nullptr);
  double a[] = {1, 1, 1}, c[] = {r, g, b};
  vips_linear(black, &lit, a, c, 3, nullptr);
  vips_cast_uchar(lit, &u8, nullptr);
  void* buf = nullptr;
  std::size_t len = 0;
  vips_jpegsave_buffer(u8, &buf, &len, nullptr);
  Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  g_object_unref(u8);
  g_object_unref(lit);
  g_object_unref(black);
  return out;
}

void seeds(const std::string& dir) {
  ZipEntry big{"b.png", std::string(300, 'z'), 8};
  big.zip64_extra = true;
  ZipOptions z64;
  z64.zip64_end = true;
  ZipOptions comment;
  comment.comment = "hello";
  const std::pair<const char*, Bytes> all[] = {
      {"plain", build_zip({{"001.jpg", "abc"}, {"cover.png", std::string(100, 'x'), 8}})},
      {"zip64", build_zip({{"a/2.jpg", "q"}, big}, z64)},
      {"mixed",
       build_zip({{"__MACOSX/x.jpg", "m"}, {"p.heic", "h", 14}, {.name = "s.gif", .data = "s", .flags = 1}}, comment)},
  };
  for (const auto& [name, bytes] : all) write_file(dir + "/" + name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || VIPS_INIT(argv[0]) != 0) return 2;
  const std::string what = argv[1];
  if (what == "seeds") {
    seeds(argv[2]);
  } else if (what == "cbz") {
    write_file(argv[2], build_zip({{"Cover.jpg", body(jpeg(600, 900))}, {"002.txt", "x"}}));
  } else if (what == "cbz61") {
    std::vector<ZipEntry> pages;
    for (int i = 1; i <= 61; ++i)
      pages.push_back(
          {"page " + std::to_string(i) + ".jpg", body(i == 1 ? jpeg(400, 560, 220, 20, 20) : jpeg(400, 560))});
    write_file(argv[2], build_zip(pages));
  } else if (what == "pixel" && argc == 5) {
    VipsImage* im = vips_image_new_from_file(argv[2], nullptr);
    double* v = nullptr;
    int n = 0;
    if (!im || vips_getpoint(im, &v, &n, std::stoi(argv[3]), std::stoi(argv[4]), nullptr) != 0 || n < 3) return 1;
    std::printf("%d %d %d\n", int(v[0]), int(v[1]), int(v[2]));
    g_free(v);
    g_object_unref(im);
  } else {
    return 2;
  }
  return 0;
}
