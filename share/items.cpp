/*
 * Lists what a series offers for sending and turns the chosen entries into regular files.
 * series_items() builds the list with folder paths left as they are; prepare() later checks each
 * chosen path again, packs folders with pack_folder() and replaces their path, name and size with
 * those of the archive. The staging folder is made under staging_root() when the first folder
 * turns up, and a failure in prepare() removes it. After success the caller holds its path in
 * Prepared and can delete it with remove_staging().
 */
#include "share/items.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "base/errno_text.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "library/archive/zip_writer.h"
#include "library/model/chapters.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/model/volume_listing.h"
#include "library/util/unicode_lower.h"
#include "share/receive.h"
#include "shell/dirs.h"
#include "shell/log.h"

namespace varnel::share {
namespace fs = std::filesystem;

namespace {

// file_size() reports failure as the largest possible number, so an error is turned into 0 here.
std::uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// Cuts at the last dot: "a.b.cbz" gives "a.b". A name whose only dot comes first, such as ".cbz",
// stays whole.
std::string stem_of(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A folder of ours only: a real folder (no link), owned by this user, 0700.
Result<void> private_dir(const fs::path& dir) {
  // An existing folder is accepted here and judged below. lstat() does not follow links, so a
  // symbolic link fails the folder test even if it points to a folder. Group or other permission
  // bits are then removed: 0755 & 077 is 055, not zero, so the mode is set to 0700.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(base::errno_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(base::errno_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail(dir.string() + " is not a private folder of this user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(base::errno_text(errno));
  return {};
}

}  // namespace

void remove_staging(const std::optional<fs::path>& dir) {
  if (!dir) return;
  std::error_code ec;
  fs::remove_all(*dir, ec);
}

// For a chapter folder this is the size before packing; prepare() replaces it with the archive's.
// Entries that cannot be read add nothing, and a folder that cannot be opened gives 0.
std::uint64_t dir_size(const fs::path& folder) {
  std::uint64_t sum = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) sum += static_cast<std::uint64_t>(st.st_size);
  }
  return sum;
}

std::vector<SendItem> series_items(const fs::path& series, const std::string& title) {
  std::vector<SendItem> out;
  std::set<fs::path> listed;
  if (auto organized = library::organized_output_dir(series)) {
    for (const auto& file : library::volume_files(*organized)) {
      // Recorded before the UTF-8 test, so a volume skipped for its name does not come back as a
      // chapter below.
      listed.insert(file);
      std::string name = file.filename().string();
      if (!base::is_valid_utf8(file.string())) continue;
      out.push_back({file.string(), title, "volume", name, stem_of(name), file_size_or_zero(file)});
    }
  }
  for (const auto& ch : library::list_chapters_impl(series, false)) {
    if (ch.inner || ch.kind == library::ChapterKind::Loose || listed.count(ch.path)) continue;
    if (!base::is_valid_utf8(ch.path.string())) continue;
    std::string name = ch.path.filename().string();
    // A folder is listed under the archive name it will travel with, while its path still points
    // to the folder. That is how prepare() knows it has to be packed.
    if (ch.kind == library::ChapterKind::Folder)
      out.push_back({ch.path.string(), title, "chapter", name + ".cbz", ch.label, dir_size(ch.path)});
    else
      out.push_back({ch.path.string(), title, "chapter", name, ch.label, file_size_or_zero(ch.path)});
  }
  return out;
}

Result<void> pack_folder(const fs::path& folder, const fs::path& archive) {
  std::vector<std::pair<std::string, std::string>> pages;  // (lower-case key, name)
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return fail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    std::string name = it->path().filename().string();
    std::error_code sec;
    if (!fs::is_regular_file(it->path(), sec) || !base::is_valid_utf8(name) || name.starts_with('.')) continue;
    if (!library::is_image_name(name) && library::ascii_lower(name) != "comicinfo.xml") continue;
    pages.emplace_back(library::unicode_lower(name), name);
  }
  // Plain byte order, so "10.jpg" comes before "2.jpg". Directory order is arbitrary, and sorting
  // makes the page order depend on the names.
  std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto zip = library::archive::ZipWriter::create(archive);
  if (!zip) return fail(zip.error());
  for (const auto& [key, name] : pages) {
    fs::path file = folder / name;
    auto added = (*zip)->add(
        name,
        [file]() -> Result<std::string> {
          int err = 0;
          auto bytes = base::read_file(file, &err);
          // Falls back to EIO when no error number was set, as number 0 would read as success.
          if (!bytes) return fail(base::errno_text(err ? err : EIO));
          return std::move(*bytes);
        },
        false);
    if (!added) return added;
  }
  return (*zip)->finish();
}

Result<fs::path> staging_root(const std::optional<fs::path>& base) {
  std::optional<fs::path> parent = base;
  if (!parent) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // The variable is used only if it names an existing folder by absolute path; otherwise the
    // cache folder serves.
    if (runtime && *runtime == '/' && fs::is_directory(runtime, ec))
      parent = fs::path(runtime);
    else if (auto cache = dirs::cache_dir())
      parent = *cache;
  }
  if (!parent) return fail("no private folder for staging");
  std::error_code ec;
  // private_dir() makes a single level with mkdir(), so the parent has to exist first.
  fs::create_directories(*parent, ec);
  if (ec) return fail(ec.message());
  fs::path root = *parent / "varnel-share";
  if (auto ok = private_dir(root); !ok) return fail(ok.error());
  return root;
}

Result<Prepared> prepare(const std::string& transfer_id, std::vector<SendItem> chosen,
                         const std::optional<fs::path>& staging_base) {
  Prepared out;
  // Every failure below goes through here, so a half-filled staging folder does not outlive the
  // call.
  auto abandon = [&](std::string message) -> Result<Prepared> {
    remove_staging(out.staging);
    return fail(std::move(message));
  };
  for (auto& item : chosen) {
    fs::path path(item.path);
    std::error_code ec;
    auto type = fs::status(path, ec).type();
    if (type == fs::file_type::directory) {
      if (!out.staging) {
        auto root = staging_root(staging_base);
        if (!root) return abandon(root.error());
        std::string tmpl = (*root / (transfer_id + ".XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) return abandon(base::errno_text(errno));
        // Set only once mkdtemp() has succeeded, so abandon() deletes nothing but a folder made by
        // this call.
        out.staging = fs::path(tmpl);
      }
      std::string folder_name = path.filename().string();
      std::string stem = base::is_valid_utf8(folder_name) ? clean_name(folder_name).value_or("chapter") : "chapter";
      // The number of finished items goes in front to keep archives apart: two folders with the
      // stem "Ch 1", chosen first and second, become "0-Ch 1.cbz" and "1-Ch 1.cbz". The receiver's
      // name is set separately, without the number.
      fs::path archive = *out.staging / (std::to_string(out.items.size()) + "-" + stem + ".cbz");
      if (auto packed = pack_folder(path, archive); !packed) {
        log_line("Varnel Share", "packing " + base::lossy_utf8(path.string()) + " failed: " + packed.error());
        return abandon("Couldn't read the pages of \u201c" + stem + "\u201d. Re-scan the series, then send it again.");
      }
      item.name = stem + ".cbz";
      item.path = archive.string();
    } else if (type != fs::file_type::regular) {
      std::string last = path.has_filename() ? base::lossy_utf8(path.filename().string()) : item.name;
      return abandon("\u201c" + last + "\u201d is no longer on disk. Re-scan the series, then pick it again.");
    }
    auto cleaned = clean_name(item.name);
    if (!cleaned) return abandon("Bad file name: " + item.name);
    item.name = *cleaned;
    // Measured after the path may have been switched to the archive, so the size is that of the
    // file sent.
    item.size = file_size_or_zero(item.path);
    out.items.push_back(std::move(item));
  }
  return out;
}

}  // namespace varnel::share
