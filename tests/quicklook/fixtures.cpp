// Test fixtures made at run time for the shell-driven checks:
//   fixtures seeds DIR   a few small archives, the fuzz harness's corpus
//   fixtures cbz FILE    a one-page CBZ with a 600x900 JPEG cover
#include <vips/vips.h>

#include <string>

#include "zip_builder.h"

using namespace varnel::quicklook::test;

namespace {

Bytes jpeg(int w, int h) {
  VipsImage *black = nullptr, *lit = nullptr, *u8 = nullptr;
  vips_black(&black, w, h, "bands", 3, nullptr);
  vips_linear1(black, &lit, 1.0, 190.0, nullptr);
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
  ZipEntry big{"b.png", text(std::string(300, 'z')), 8};
  big.zip64_extra = true;
  ZipOptions z64;
  z64.zip64_end = true;
  ZipOptions comment;
  comment.comment = "hello";
  const std::pair<const char*, Bytes> all[] = {
      {"plain", build_zip({{"001.jpg", text("abc")}, {"cover.png", text(std::string(100, 'x')), 8}})},
      {"zip64", build_zip({{"a/2.jpg", text("q")}, big}, z64)},
      {"mixed", build_zip({{"__MACOSX/x.jpg", text("m")}, {"p.heic", text("h"), 14}, {"s.gif", text("s"), 0, 1}},
                          comment)},
  };
  for (const auto& [name, bytes] : all) write_file(dir + "/" + name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || VIPS_INIT(argv[0]) != 0) return 2;
  const std::string what = argv[1];
  if (what == "seeds") {
    seeds(argv[2]);
  } else if (what == "cbz") {
    write_file(argv[2], build_zip({{"Cover.jpg", jpeg(600, 900)}, {"002.txt", text("x")}}));
  } else {
    return 2;
  }
  return 0;
}
