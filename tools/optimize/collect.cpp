/*
 * Walks a folder tree and gathers the paths the optimizer works on. The walk helper recurses,
 * skips generated folders and hands each regular file to a callback; the collectors differ in the
 * extensions they accept and in strictness. Images and CBZ files are collected strictly, so an
 * unlisted folder ends the call, while the search for other formats skips it. A name that is not
 * UTF-8 matches no extension in these walks.
 */
#include "tools/optimize/collect.h"

#include <zip.h>

#include <cerrno>
#include <functional>
#include <set>

#include "base/errno_text.h"
#include "base/utf8.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/util/dir_entries.h"
#include "library/util/path_text.h"

namespace varnel::optimize {

namespace {

// A name that is not UTF-8 is tested as the empty name.
std::string_view tested_name(std::string_view name) { return base::is_valid_utf8(name) ? name : std::string_view(); }

// Depth-first over `folder`; `file` sees every regular file. A folder that
// cannot be listed fails the walk when `strict`, else adds nothing.
Result<void> walk(const fs::path& folder, bool strict, const std::function<void(const fs::path&)>& file) {
  // Cleared first so that a listing failure which sets no errno is reported as EIO and not with a
  // stale code.
  errno = 0;
  library::DirEntries dir(folder);
  if (!dir.ok()) {
    if (!strict) return {};
    return fail(base::errno_text(errno ? errno : EIO));
  }
  library::DirEntries::Entry e;
  while (dir.next(e)) {
    const std::string_view name = tested_name(e.name);
    if (dir.is_dir(e)) {
      if (library::is_generated_dir_name(name)) continue;
      // The first failure ends the walk at each level above, so later siblings are not visited.
      if (auto r = walk(folder / std::string(e.name), strict, file); !r) return r;
    } else if (dir.is_file(e)) {
      file(folder / std::string(e.name));
    }
  }
  return {};
}

}  // namespace

std::string lower_ext(const fs::path& file) {
  const std::string ext = file.extension().string();
  return ext.empty() ? std::string() : library::ascii_lower(ext.substr(1));
}

std::string name_text(const fs::path& file, const char* fallback) {
  const std::string name = file.filename().string();
  return base::is_valid_utf8(name) ? name : fallback;
}

std::string optimize_unit_key(const fs::path& root, const fs::path& file, bool archive) {
  fs::path rel = file.lexically_relative(root);
  // lexically_relative compares the text of the paths without touching the disk; an empty result
  // or a leading ".." means the file is not below root.
  if (rel.empty() || *rel.begin() == "..") rel = file;
  if (archive) {
    std::string key = library::path_text(rel);
    for (char& c : key)
      if (c == '\\') c = '/';
    return key;
  }
  auto it = rel.begin();
  // A lone component is the file name itself, so "001.jpg" gives "." while "Ch 1/a/001.jpg" gives
  // "Ch 1".
  if (std::distance(rel.begin(), rel.end()) < 2) return ".";
  return library::path_text(*it);
}

Result<void> collect_images_recursive(const fs::path& folder, std::vector<fs::path>& out) {
  return walk(folder, true, [&](const fs::path& p) {
    if (library::is_image_name(tested_name(p.filename().native()))) out.push_back(p);
  });
}

Result<void> collect_cbz_recursive(const fs::path& folder, std::vector<fs::path>& out) {
  return walk(folder, true, [&](const fs::path& p) {
    const std::string ext = lower_ext(tested_name(p.filename().native()));
    if (ext == "cbz" || ext == "zip") out.push_back(p);
  });
}

std::vector<std::string> other_archive_formats(const fs::path& folder) {
  std::set<std::string> found;
  (void)walk(folder, false, [&](const fs::path& p) {
    const std::string ext = lower_ext(tested_name(p.filename().native()));
    if (ext == "cbr" || ext == "pdf" || ext == "epub") {
      std::string up = ext;
      // The shift works because ext matched a lower-case literal and so holds only a to z.
      for (char& c : up) c = static_cast<char>(c - 'a' + 'A');
      found.insert(up);
    }
  });
  return {found.begin(), found.end()};
}

std::uint64_t count_zip_entries(const fs::path& archive) {
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!za) return 1;
  std::uint64_t count = 0;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!f) continue;
    zip_fclose(f);
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    const std::string_view nm = name ? name : "";
    if (!nm.ends_with('/') && !nm.ends_with('\\')) ++count;
  }
  // The archive was opened for reading, so it is closed with zip_discard, which writes nothing
  // back.
  zip_discard(za);
  return count == 0 ? 1 : count;
}

}  // namespace varnel::optimize
