/*
 * Returns one page as a data URL, read either from a chapter archive or from a loose file. The
 * name is checked first, then one of two readers fetches the bytes under the same size limit, and
 * the name also decides the MIME type.
 */
#include "tools/dedup/page_image.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>

#include "base/errno_text.h"
#include "base/read_file.h"
#include "library/model/names.h"
#include "library/pages/archive.h"
#include "tools/dedup/selection.h"
#include "tools/dedup/thumbnail.h"

namespace varnel::dedup {

namespace fs = std::filesystem;
using library::archive::MAX_ENTRY_BYTES;

namespace {

const std::string kTooLarge = "The page is larger than " + std::to_string(MAX_ENTRY_BYTES >> 20) + " MiB";

Result<std::string> archive_page(const fs::path& archive, const std::string& entry) {
  auto reader = open_zip(archive);
  if (!reader) return fail(reader.error());
  zip_t* za = reader->handle();
  const zip_int64_t index = zip_name_locate(za, entry.c_str(), 0);
  if (index < 0) return fail(zip_strerror(za));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0) return fail(zip_strerror(za));
  // libzip marks which fields it filled in. When the size is unknown this test is passed over, and
  // the limit given to read() below still applies.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > MAX_ENTRY_BYTES) return fail(kTooLarge);
  auto bytes = reader->read(static_cast<std::uint64_t>(index), MAX_ENTRY_BYTES);
  if (!bytes) return fail("The page could not be read from the archive");
  return std::move(*bytes);
}

Result<std::string> loose_page(const fs::path& chapter, const fs::path& file) {
  // The refusal check comes first, so a file outside what the selection rules allow is neither
  // measured nor read.
  if (auto why = loose_page_refusal(chapter, file, Use::Read)) return fail(*why);
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return fail(base::errno_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > MAX_ENTRY_BYTES) return fail(kTooLarge);
  int error = 0;
  auto bytes = base::read_file(file, &error);
  if (!bytes) return fail(base::errno_text(error));
  // The size is tested again because the file may have grown between stat and the read; the
  // earlier test spares loading a file already known to be too large.
  if (bytes->size() > MAX_ENTRY_BYTES) return fail(kTooLarge);
  return std::move(*bytes);
}

}  // namespace

Result<std::string> dedup_page_image_impl(const std::string& chapter_path, const std::string& entry, bool in_archive) {
  // Only the name is examined, not the bytes.
  if (!library::is_image_name(entry)) return fail("Not an image page");
  auto bytes = in_archive ? archive_page(chapter_path, entry) : loose_page(chapter_path, entry);
  if (!bytes) return bytes;
  return data_url(library::mime_for_name(entry), *bytes);
}

}  // namespace varnel::dedup
