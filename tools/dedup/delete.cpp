/*
 * Groups the picked pages into loose files and per-archive sets of entry names, backs up
 * everything they touch, and only then unlinks the files and rewrites the archives. Each step
 * reports failure as text that becomes a warning, so one bad file does not stop the others; only a
 * failed backup ends the run early. Caches are invalidated at the end if something changed, and
 * otherwise the fresh backup is thrown away.
 */
#include "tools/dedup/delete.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "base/errno_text.h"
#include "base/utf8.h"
#include "library/archive/run_journal.h"
#include "library/archive/zip_writer.h"
#include "library/model/folders.h"
#include "library/pages/page_epoch.h"
#include "library/reader/covers.h"
#include "library/util/path_text.h"
#include "page_edit/store.h"

namespace varnel::dedup {

namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const DeleteDuplicatesResult& r) {
  j = {{"deleted", r.deleted},
       {"repacked_archives", r.repacked_archives},
       {"skipped", r.skipped},
       {"warnings", r.warnings},
       {"undoId", r.undo_id}};
}

namespace {

// The label ends up in a warning that is sent as JSON, and nlohmann's dump throws on invalid UTF-8
// by default, so a name that is not valid UTF-8 is replaced by a fixed word.
std::string archive_label(const fs::path& archive) {
  const std::string name = archive.filename().native();
  return name.empty() || !base::is_valid_utf8(name) ? "cbz" : name;
}

// Removes the temporary file unless it was renamed into place.
struct PartFile {
  fs::path path;
  bool keep = false;
  ~PartFile() {
    if (!keep) ::unlink(path.c_str());
  }
};

// The archive without `drop`; the number of entries left out, or the
// failing step's text. The archive is untouched on failure.
Result<std::uint64_t> rewrite_without(const fs::path& archive, const std::set<std::string>& drop) {
  if (auto why = archive_refusal(archive)) return fail(*why);
  auto reader = open_zip(archive);
  if (!reader) return fail(reader.error());
  zip_t* source = reader->handle();

  // The part file sits in the archive's own folder, so the later rename stays on one filesystem
  // and swaps the file in a single step. Both "a.cbz" and "a.zip" give "a.cbz.part". Being
  // declared before the journal and the writer, the guard is destroyed after them, so the writer
  // is gone before an abandoned file is unlinked.
  PartFile part{fs::path(archive).replace_extension(".cbz.part")};
  library::archive::RunJournal journal("dedup", archive.parent_path());
  journal.part(part.path);
  auto writer = library::archive::ZipWriter::create(part.path, true);
  if (!writer) return fail(writer.error());
  std::uint64_t dropped = 0;
  const zip_int64_t count = zip_get_num_entries(source, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(source, static_cast<zip_uint64_t>(i), 0);
    if (!name) return fail(zip_strerror(source));
    // Entries are matched by name, and the count is of entries actually left out. With {"1.jpg",
    // "2.jpg"} to drop and only "1.jpg" in the archive the result is 1, and the absent name raises
    // no error.
    if (drop.count(name)) {
      ++dropped;
      continue;
    }
    if (auto added = (*writer)->add_raw(name, *reader, static_cast<std::uint64_t>(i)); !added)
      return fail(added.error());
  }
  // The new archive must be finished without error before the rename, or an incomplete file would
  // replace the good one.
  if (auto done = (*writer)->finish(); !done) return fail(done.error());
  // The replacement keeps the permissions of the file it replaces.
  struct stat st;
  if (::stat(archive.c_str(), &st) == 0) ::chmod(part.path.c_str(), st.st_mode & 07777);
  // The reader still has the old archive open here; on POSIX it keeps the replaced file's data
  // until it is closed.
  if (::rename(part.path.c_str(), archive.c_str()) != 0) return fail(base::errno_text(errno));
  // Set only after the rename has succeeded; every earlier return leaves it false and so removes
  // the part file.
  part.keep = true;
  return dropped;
}

// Every archive and folder the delete changes, copied into the page
// editor's backup store first, so Undo there brings the pages back.
Result<std::string> keep_backup(const std::set<fs::path>& loose,
                                const std::map<fs::path, std::set<std::string>>& archives, std::uint64_t pages) {
  // A loose page is backed up through its whole folder and an archive as one file, told apart by
  // the flag (false for a folder). Three pages picked from one folder therefore give a single
  // entry.
  std::vector<page_edit::FileRef> files;
  std::set<fs::path> touched;
  for (const auto& file : loose)
    if (touched.insert(file.parent_path()).second) files.emplace_back(file.parent_path(), false);
  for (const auto& [archive, drop] : archives)
    if (touched.insert(archive).second) files.emplace_back(archive, true);
  // The first entry supplies the series path, so files must not be empty; the caller returns
  // before this when nothing was picked.
  page_edit::Manifest manifest;
  manifest.title = "Duplicate pages";
  // The series folder holds the chapter archives and folders.
  manifest.series_path = library::path_text(files.front().first.parent_path());
  manifest.created = library::now_ms();
  manifest.deleted = pages;
  return page_edit::backup(files, touched, {}, std::move(manifest));
}

}  // namespace

DeleteDuplicatesResult delete_duplicate_pages_impl(const std::vector<PageSel>& selections) {
  // Sets collapse a page that was picked twice, and the map gathers all picks of one archive so
  // that it is rewritten once. If two chapters name the same loose file, the first is the one it
  // is checked against.
  std::set<fs::path> loose;
  std::map<fs::path, std::set<std::string>> archives;
  std::map<fs::path, fs::path> chapter_of;  // loose file → the chapter that named it
  for (const auto& s : selections) {
    if (s.in_archive) {
      archives[s.chapter_path].insert(s.entry);
    } else if (loose.insert(s.entry).second) {
      chapter_of[s.entry] = s.chapter_path;
    }
  }

  DeleteDuplicatesResult out;
  if (loose.empty() && archives.empty()) return out;
  // Counts distinct picks for the backup's manifest. The number really deleted may come out lower
  // when some are refused or fail.
  std::uint64_t picked = loose.size();
  for (const auto& [archive, drop] : archives) picked += drop.size();
  auto undo_id = keep_backup(loose, archives, picked);
  if (!undo_id) {
    out.warnings.push_back("Nothing was deleted: the pages could not be backed up first (" + undo_id.error() + ").");
    return out;
  }
  out.undo_id = *undo_id;
  bool changed = false;
  for (const auto& file : loose) {
    // The check runs just before the unlink, and a refusal skips the unlink altogether.
    std::optional<std::string> why = loose_page_refusal(chapter_of[file], file, Use::Remove);
    if (!why && ::unlink(file.c_str()) != 0) why = base::errno_text(errno);
    if (why) {
      out.warnings.push_back("Could not delete " + library::path_text(file) + ": " + *why);
      continue;
    }
    ++out.deleted;
    changed = true;
  }
  for (const auto& [archive, drop] : archives) {
    auto dropped = rewrite_without(archive, drop);
    if (!dropped) {
      out.warnings.push_back("Could not update " + archive_label(archive) + ": " + dropped.error());
      continue;
    }
    out.deleted += *dropped;
    ++out.repacked_archives;
    changed = true;
  }
  if (changed) {
    page_edit::prune_backups();
    library::bump_epoch();
    std::set<fs::path> series;
    // Covers are forgotten per series folder. That is the chapter's parent, or one level higher
    // when the parent is a volume output folder, so the set holds each series once however many
    // pages were picked from it.
    for (const auto& s : selections) {
      fs::path folder = fs::path(s.chapter_path).parent_path();
      if (library::is_volume_output_dir_name(folder.filename().string())) folder = folder.parent_path();
      series.insert(folder);
    }
    for (const auto& s : series) library::forget_series_covers(s);
  } else if (auto dir = page_edit::backup_dir(out.undo_id)) {
    // Every pick was refused or failed, so the backup only repeats what is still on disk. Its
    // folder is removed, ignoring errors, and the id is cleared so that the result offers no undo.
    std::error_code ignore;
    fs::remove_all(*dir, ignore);
    out.undo_id.clear();
  }
  return out;
}

}  // namespace varnel::dedup
