// libFuzzer harness: opens any bytes as a comic archive and reads every page,
// the cover and the raw directory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quicklook/archive/comic_archive.h"

using varnel::quicklook::ComicArchive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  (void)ComicArchive::centralDirectory(bytes);
  auto archive = ComicArchive::open_bytes(std::move(bytes));
  if (!archive) return 0;
  std::size_t total = 0;
  for (const auto& page : archive->pages())
    if (auto b = archive->bytes(page)) total += b->size();
  if (const auto* cover = archive->cover()) (void)archive->bytes(*cover);
  return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
