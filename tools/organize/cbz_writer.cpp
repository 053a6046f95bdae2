/*
 * Streams a volume's pages one after another into an uncompressed ZIP, reporting progress, and
 * returns on the first error.
 */
#include "tools/organize/cbz_writer.h"

#include "library/archive/zip_writer.h"
#include "library/util/path_text.h"

namespace varnel::organize {

using library::archive::ZipWriter;

Result<std::string> write_cbz(const std::filesystem::path& path, const VolumePages& pages, const PercentFn& progress,
                              unsigned threads) {
  auto zip = ZipWriter::create(path);
  if (!zip) return fail(zip.error());
  (*zip)->set_threads(threads);
  PageReader reader(pages);
  const std::size_t n = pages.size();
  for (std::size_t i = 0; i < n; ++i) {
    const VolumePage& page = pages.pages[i];
    // Multiplying before dividing keeps the integer steps: with 4 pages the values are 46, 62, 78
    // and 95.
    auto percent = static_cast<std::uint32_t>(30 + 65 * (i + 1) / n);
    auto added = (*zip)->add(
        page.name, [&reader, &page] { return reader.read(page); }, false, [&progress, percent] { progress(percent); });
    if (!added) return fail(added.error());
  }
  // Must succeed before 99 is reported, so that value means a finished archive.
  if (auto done = (*zip)->finish(); !done) return fail(done.error());
  progress(99);
  return library::path_text(path);
}

}  // namespace varnel::organize
