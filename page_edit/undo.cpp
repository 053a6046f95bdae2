/*
 * Reverts or discards one page edit, working from the backup folder its id names. undo_impl reads
 * the manifest, deletes what the edit created, puts the originals back and only then drops the
 * backup, so a failure part-way leaves the copies in place for another run. Cached chapters and
 * covers of the series are forgotten last, and the manifest's reverse maps go back to the caller.
 * discard_impl removes the backup and touches nothing else.
 */
#include "page_edit/undo.h"

#include <filesystem>
#include <system_error>

#include "library/archive/run_journal.h"
#include "library/model/chapter_cache.h"
#include "library/pages/page_epoch.h"
#include "library/reader/covers.h"
#include "library/util/path_text.h"
#include "page_edit/rewrite.h"
#include "page_edit/unit.h"

namespace varnel::page_edit {
namespace fs = std::filesystem;

ojson to_json(const UndoResult& r) {
  ojson j = ojson::object();
  j["seriesPath"] = r.seriesPath;
  j["remap"] = r.remap;
  j["chapterMap"] = r.chapterMap;
  return j;
}

namespace {

// Removes a file that exists; a path that is gone already is fine.
Result<void> remove_existing(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing and is removed.
  if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) return {};
  fs::remove(p, ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<void> restore_folder(const fs::path& original, const fs::path& copy) {
  std::error_code ec;
  fs::create_directories(original, ec);
  if (ec) return fail(ec.message());
  // Every image now in the folder goes first, otherwise pages the edit added under new names would
  // stay beside the restored ones. Files that are not images are left alone.
  for (const auto& img : image_files_in(original)) {
    fs::remove(img, ec);
    if (ec) return fail(ec.message());
  }
  for (const auto& img : image_files_in(copy)) {
    fs::copy_file(img, original / img.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
  }
  return {};
}

Result<void> restore_archive(const fs::path& original, const fs::path& copy) {
  fs::path tmp = original;
  // Only the last extension is replaced: "a.cbz" and "a.rar" both give "a.cbz.part". The temporary
  // lies in the original's folder, so the rename below stays on one file system.
  tmp.replace_extension("cbz.part");
  library::archive::RunJournal journal("page_edit", original.parent_path());
  journal.part(tmp);
  std::error_code ec, ignore;
  fs::remove(tmp, ignore);
  // The backup keeps its own name until the whole undo is done, so a
  // failed undo can be repeated.
  if (auto kept = keep_file_as(copy, tmp); !kept) {
    fs::remove(tmp, ignore);
    return fail(kept.error());
  }
  passed_step("restoring");
  fs::rename(tmp, original, ec);
  if (ec) {
    fs::remove(tmp, ignore);
    return fail(ec.message());
  }
  // Renaming a second name of the same file over it changes nothing.
  if (fs::exists(tmp, ignore)) fs::remove(tmp, ignore);
  return {};
}

}  // namespace

Result<UndoResult> undo_impl(const std::string& id) {
  auto dir = backup_dir(id);
  if (!dir) return fail(dir.error());
  auto m = read_manifest(*dir);
  if (!m) return fail("This edit can no longer be undone");
  // Created entries go in a pass of their own before any restore, so this pass cannot delete
  // something a restore has just put back. On a repeated undo, paths already gone are passed over.
  for (const auto& e : m->entries) {
    if (!e.created) continue;
    const fs::path p = e.original;
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      fs::remove_all(p, ec);
      if (ec) return fail(ec.message());
    } else if (auto r = remove_existing(p); !r) {
      return fail(r.error());
    }
  }
  for (const auto& e : m->entries) {
    if (e.created) continue;
    // The original comes back before the CBZ that replaced it goes, so a
    // failed copy never leaves neither.
    auto r = e.zip ? restore_archive(e.original, e.backup) : restore_folder(e.original, e.backup);
    if (!r) return fail(r.error());
    passed_step("restored");
    // An archive rewritten under its own name has replaced_by equal to original; deleting it then
    // would destroy the file just restored.
    if (e.replaced_by && fs::path(*e.replaced_by) != fs::path(e.original))
      if (auto gone = remove_existing(*e.replaced_by); !gone) return fail(gone.error());
  }
  std::error_code ec;
  // The originals are back by now, so a backup folder that cannot be deleted does not turn the
  // undo into a failure.
  fs::remove_all(*dir, ec);
  library::bump_epoch();
  if (!m->series_path.empty()) {
    library::forget_chapters(m->series_path);
    library::forget_series_covers(m->series_path);
  }
  return UndoResult{m->series_path, m->unremap, m->unchapter_map};
}

Result<void> discard_impl(const std::string& id) {
  auto dir = backup_dir(id);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // remove_all counts a missing path as success, so a backup that is already gone has to be
  // detected beforehand to be reported.
  if (fs::symlink_status(*dir, ec).type() == fs::file_type::not_found)
    return fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
  fs::remove_all(*dir, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace varnel::page_edit
