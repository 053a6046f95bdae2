// Writes a few small archives as the fuzz harness's starting corpus.
#include <string>

#include "zip_builder.h"

using namespace varnel::quicklook::test;

int main(int argc, char** argv) {
  // Exit status 2 marks a wrong argument count.
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  ZipEntry big{"b.png", text(std::string(300, 'z')), 8};
  big.zip64_extra = true;
  ZipOptions z64;
  z64.zip64_end = true;
  ZipOptions comment;
  comment.comment = "hello";
  // The three archives reach different branches: plain and deflated entries, ZIP64 sizes and end
  // records, then a skipped folder, method 14, a set encryption flag and an archive comment.
  const std::pair<const char*, Bytes> seeds[] = {
      {"plain", build_zip({{"001.jpg", text("abc")}, {"cover.png", text(std::string(100, 'x')), 8}})},
      {"zip64", build_zip({{"a/2.jpg", text("q")}, big}, z64)},
      {"mixed", build_zip({{"__MACOSX/x.jpg", text("m")}, {"p.heic", text("h"), 14}, {"s.gif", text("s"), 0, 1}},
                          comment)},
  };
  for (const auto& [name, bytes] : seeds) write_file(dir + "/" + name, bytes);
  return 0;
}
