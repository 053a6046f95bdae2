/*
 * Dispatches a volume to the writer for its format and publishes the result under its final name.
 * The writer sees only the temporary path, and the rename comes after it has reported success.
 */
#include "tools/organize/volume_file.h"

#include <system_error>

#include "library/util/path_text.h"
#include "tools/organize/cbz_writer.h"
#include "tools/organize/epub_writer.h"
#include "tools/organize/pdf_writer.h"

namespace varnel::organize {
namespace fs = std::filesystem;

fs::path volume_temp_path(const fs::path& final_path) {
  // Appends to the whole name instead of replacing the extension, so "a.cbz" and "a.pdf" get
  // different temporary files.
  fs::path temp = final_path;
  temp += ".part";
  return temp;
}

Result<std::string> write_volume_file(library::OutputFormat format, const fs::path& final_path, std::string_view title,
                                      const VolumePages& pages, const PercentFn& progress, unsigned threads) {
  // Refused before anything on disk is touched, so even an old temporary file stays.
  if (format == library::OutputFormat::Cbr)
    return fail("CBR output requires a RAR writer such as WinRAR/rar.exe; Varnel will not create a fake .cbr file.");
  const fs::path temp = volume_temp_path(final_path);
  std::error_code ignored;
  // The error is ignored because usually there is nothing to remove.
  fs::remove(temp, ignored);

  Result<std::string> written = fail("");
  switch (format.kind()) {
    case library::OutputFormat::Cbz:
      written = write_cbz(temp, pages, progress, threads);
      break;
    case library::OutputFormat::Epub:
      written = write_epub(temp, title, pages, progress, threads);
      break;
    case library::OutputFormat::Pdf:
      written = write_pdf(temp, title, pages, progress, threads);
      break;
    case library::OutputFormat::Cbr:
      break;
  }
  if (!written) {
    fs::remove(temp, ignored);
    return fail(written.error());
  }
  std::error_code ec;
  // Both names are in the same folder, so this replaces the directory entry without copying the
  // data.
  fs::rename(temp, final_path, ec);
  if (ec) {
    fs::remove(temp, ignored);
    return fail(ec.message());
  }
  return library::path_text(final_path);
}

}  // namespace varnel::organize
