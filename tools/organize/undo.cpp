/*
 * Deletes listed volume files after checking that each belongs to the given series. The series
 * folder is resolved once, then each file's parent is resolved and compared with it before the
 * removal. Checking and deleting alternate file by file, so a refusal halfway through the list
 * does not bring back earlier files.
 */
#include "tools/organize/undo.h"

#include <system_error>

#include "base/errno_text.h"
#include "library/model/names.h"

namespace varnel::organize {
namespace fs = std::filesystem;

namespace {

// Both paths must already be canonical, since components are compared as they stand. With root
// /a/b, /a/b/c is inside but /a/bc is not; root itself counts as inside.
bool inside(const fs::path& folder, const fs::path& root) {
  auto f = folder.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f)
    if (f == folder.end() || *f != *r) return false;
  return true;
}

bool volume_extension(const fs::path& file) {
  std::string ext = library::ascii_lower(file.extension().native());
  return ext == ".epub" || ext == ".cbz" || ext == ".pdf" || ext == ".cbr";
}

}  // namespace

Result<std::uint64_t> undo_organize_blocking(const fs::path& series, const std::vector<std::string>& files) {
  std::error_code ec;
  const fs::path root = fs::canonical(series, ec);
  if (ec) return fail("Could not open series folder: " + base::errno_text(ec.value()));
  std::uint64_t deleted = 0;
  for (const std::string& text : files) {
    const fs::path file(text);
    // Skips a path that is missing or names a directory, without counting it.
    if (!fs::is_regular_file(file, ec)) continue;
    const fs::path parent = file.parent_path();
    if (parent.empty()) return fail("Invalid output file path");
    const fs::path real_parent = fs::canonical(parent, ec);
    if (ec) return fail(base::errno_text(ec.value()));
    // The folder name is tested on the resolved parent, so a link called "Volumes x" that leads
    // elsewhere does not pass.
    if (!inside(real_parent, root) || !library::ascii_lower(real_parent.filename().native()).starts_with("volumes ") ||
        !volume_extension(file))
      return fail("Refusing to delete a file outside Varnel output: " + text);
    const bool removed = fs::remove(file, ec);
    if (ec) return fail("Could not remove " + text + ": " + base::errno_text(ec.value()));
    if (removed) ++deleted;
  }
  return deleted;
}

}  // namespace varnel::organize
