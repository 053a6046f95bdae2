// varnel-preview INPUT OUTPUT: writes the preview of a CBZ file as one MHTML
// document. Exits non-zero and writes nothing on any failure.
#include "quicklook/archive/comic_archive.h"
#include "quicklook/common/files.h"
#include "quicklook/preview/preview.h"

using namespace varnel::quicklook;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto archive = ComicArchive::open(argv[1]);
  if (!archive || archive->pages().empty()) return 1;
  const PreviewReply reply = build_preview(*archive, read_resource("varnel-logo.png"));
  return write_atomic(argv[2], to_mhtml(reply)) ? 0 : 1;
}
