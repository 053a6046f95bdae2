// varnel-thumbnailer -s SIZE INPUT OUTPUT: writes the PNG thumbnail of a CBZ
// file's cover. Exits non-zero and writes nothing on any failure.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "quicklook/archive/comic_archive.h"
#include "quicklook/common/files.h"
#include "quicklook/thumbnail/thumbnail.h"

using namespace varnel::quicklook;

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "-s") != 0) return 2;
  char* end = nullptr;
  const long size = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || size < 1 || size > 4096) return 2;
  const char* input = argv[3];

  auto archive = ComicArchive::open(input);
  if (!archive || archive->pages().empty()) return 1;
  if (!init(argv[0])) return 1;
  const auto logo = read_resource("varnel-logo.png");
  auto png = render_thumbnail(*archive, static_cast<double>(size), static_cast<double>(size), 1.0, logo);
  if (!png) return 1;
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  return write_atomic(argv[4], bytes) ? 0 : 1;
}
