/*
 * Prepares an edit's new files beside their targets and leaves the targets themselves as they are;
 * the StagedLists record what the commit then has to move into place. rewrite_targets goes through
 * the existing targets, then the created ones, with a single Stage whose page count and staging
 * numbers run on from one target to the next. A page's bytes come from in.encoded if it has an
 * entry there, and otherwise from its source. The first failure ends the run, with the lists
 * naming what was staged up to then.
 */
#include "page_edit/rewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/errno_text.h"
#include "base/mutex.h"
#include "library/archive/zip_writer.h"
#include "library/model/names.h"
#include "library/pages/archive.h"
#include "library/util/path_text.h"
#include "page_edit/archive_entries.h"

namespace varnel::page_edit {
namespace fs = std::filesystem;
using library::path_text;

namespace {

base::Mutex g_fault_mu;
std::function<std::optional<std::string>(std::uint64_t)> g_fault GUARDED_BY(g_fault_mu);

std::function<void(std::string_view)> g_step_hook GUARDED_BY(g_fault_mu);

std::optional<std::string> injected_fault(std::uint64_t done) {
  base::MutexLock lock(g_fault_mu);
  // The fault function runs with the mutex held, whereas passed_step releases it before calling
  // its hook.
  return g_fault ? g_fault(done) : std::nullopt;
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(base::errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so it is reported as a full disk; retrying it could
    // loop without end.
    if (n <= 0) {
      int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return fail(base::errno_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail(base::errno_text(errno));
  return {};
}

std::string label_of(const fs::path& target) {
  std::string name = target.filename().native();
  // A name that is not UTF-8 gives an empty label, which keeps invalid text out of the progress
  // reports.
  return library::is_valid_utf8(name) ? name : std::string();
}

// The ComicInfo.xml of a RAR/7z archive, read by one walk of the archive;
// none when it has none or cannot be read.
std::optional<std::string> other_archive_comicinfo(const fs::path& archive) {
  auto kind = library::archive_format_for_path(archive.native());
  if (!kind) return std::nullopt;
  auto s = library::archive::open_stream(archive, *kind);
  if (!s) return std::nullopt;
  while (s->next() == library::archive::EntryStream::Step::Entry)
    if (s->is_file() && is_comicinfo(s->name())) return s->read();
  return std::nullopt;
}

std::string comicinfo_for(std::string bytes, std::uint64_t count) {
  // Bytes that are not UTF-8 are kept as they are, with the old page count, rather than edited as
  // text.
  if (!library::is_valid_utf8(bytes)) return bytes;
  return update_comicinfo(std::move(bytes), count);
}

// Counts finished pages across all targets. `progress` has to be set before the first step(),
// which dereferences it without a check.
struct Counter {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  const ProgressFn* progress = nullptr;
  std::optional<std::string> fault;

  void step(const std::string& label) {
    ++done;
    if (*progress) (*progress)(done, total, label);
    // step() has no way to fail, so a fault is kept here for the caller to look up. The first one
    // stays, and later steps do not ask again.
    if (!fault) fault = injected_fault(done);
  }
};

}  // namespace

void set_rewrite_fault_for_testing(std::function<std::optional<std::string>(std::uint64_t)> fault) {
  base::MutexLock lock(g_fault_mu);
  g_fault = std::move(fault);
}

void set_step_hook_for_testing(std::function<void(std::string_view)> hook) {
  base::MutexLock lock(g_fault_mu);
  g_step_hook = std::move(hook);
}

void passed_step(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    base::MutexLock lock(g_fault_mu);
    // Copied so that the hook runs unlocked and may itself install another one.
    hook = g_step_hook;
  }
  if (hook) hook(step);
}

namespace {

// What one rewrite carries from target to target: the running count and
// the staged names handed out so far.
struct Stage {
  // Const, yet the encoded pages are erased through it as they are written, so one input serves
  // one run.
  const RewriteInput& in;
  StagedLists& out;
  Counter counter;
  std::uint64_t staged_number = 0;

  Result<void> folder(const fs::path& path, const std::vector<std::size_t>& selected, const std::string& label);
  Result<void> archive(const fs::path& path, bool is_new, const std::vector<std::size_t>& selected,
                       const std::string& label);
  Result<void> carry_entries(library::archive::ZipWriter& zip, const fs::path& path, std::size_t kept_pages);
  Result<void> add_page(library::archive::ZipWriter& zip, std::size_t k, const std::string& label);
};

// Each kept page of a folder target is written under a staging name, or
// moved there at commit when it is a loose page already.
Result<void> Stage::folder(const fs::path& path, const std::vector<std::size_t>& selected, const std::string& label) {
  for (std::size_t k : selected) {
    const Assign& a = in.assigns[k];
    const UnitPage& src = in.pages[a.page];
    const fs::path tmp = path / (".varnel-edit-" + std::to_string(++staged_number) + ".tmp");
    // Listed before anything is written, so a file left half written by a failure is on the list
    // as well.
    out.staged_pages.emplace_back(tmp, fs::path(a.final_name));
    if (auto e = in.encoded.find(k); e != in.encoded.end()) {
      if (auto w = write_file(tmp, e->second); !w) return w;
      // Frees the page's bytes at once instead of holding every encoded page until the end.
      in.encoded.erase(e);
    } else if (src.in_archive) {
      auto bytes = in.sources.read(src);
      if (!bytes) return fail(bytes.error());
      if (auto w = write_file(tmp, *bytes); !w) return w;
    } else {
      // Nothing moves yet: the loose page stays under its own name, though it already counts as a
      // finished step.
      out.moves.emplace_back(fs::path(src.name), tmp);
    }
    counter.step(label);
    if (counter.fault) return fail(*counter.fault);
  }
  return {};
}

// An archive target is written whole as "….cbz.part" beside it: a ZIP
// keeps its other entries, a RAR/7z becomes a CBZ beside it.
Result<void> Stage::archive(const fs::path& path, bool is_new, const std::vector<std::size_t>& selected,
                            const std::string& label) {
  std::error_code ec;
  const bool zip_target = library::is_zip_archive(path.native());
  fs::path final_path = path;
  if (!zip_target) {
    final_path.replace_extension("cbz");
    // symlink_status does not follow links, so even a dangling link occupies the name. A status
    // that cannot be read is refused too, since only not_found passes.
    if (fs::symlink_status(final_path, ec).type() != fs::file_type::not_found)
      return fail(path_text(final_path) + " already exists, so this archive can't be converted to CBZ next to it.");
  }
  fs::path tmp = path;
  // Both "Vol 1.cbz" and "Vol 1.zip" are staged as "Vol 1.cbz.part". The ZIP still returns to its
  // own name, because final_path was left unchanged for it.
  tmp.replace_extension("cbz.part");
  out.staged_archives.emplace_back(tmp, final_path);
  // One journal serves the whole run. It is made at the first archive target, with that archive's
  // folder, and notes each part file before the writer creates it.
  if (!out.journal) out.journal = std::make_shared<library::archive::RunJournal>("page_edit", path.parent_path());
  out.journal->part(tmp);
  if (!zip_target) out.converted.push_back(path);

  auto writer = library::archive::ZipWriter::create(tmp, zip_target && !is_new);
  if (!writer) return fail(writer.error());
  library::archive::ZipWriter& zip = **writer;

  // A new ZIP target falls through both branches: it has no earlier entries or metadata to take
  // over.
  if (!is_new && zip_target) {
    if (auto carried = carry_entries(zip, path, selected.size()); !carried) return carried;
  } else if (!zip_target) {
    // Metadata the RAR/7z held must not be lost with the conversion.
    if (auto info = other_archive_comicinfo(path))
      if (auto added = zip.add_bytes("ComicInfo.xml", comicinfo_for(std::move(*info), selected.size()), true); !added)
        return added;
  }
  for (std::size_t k : selected)
    if (auto added = add_page(zip, k, label); !added) return added;
  auto finished = zip.finish();
  // Looked at after finish(), so a fault raised by the last pages is seen as well; it takes
  // precedence over the result of finish().
  if (counter.fault) return fail(*counter.fault);
  return finished;
}

// The entries of an existing ZIP that are not pages of the unit, copied
// raw; its ComicInfo.xml gets the new page count.
Result<void> Stage::carry_entries(library::archive::ZipWriter& zip, const fs::path& path, std::size_t kept_pages) {
  // Holds the unit's dropped pages as well as the kept ones. None of them is carried over here;
  // add_page puts the kept ones back under their final names.
  std::set<std::string> page_names;
  for (const auto& p : in.pages)
    if (p.file == path) page_names.insert(p.name);
  auto src = open_zip(path, in.sources.zips());
  if (!src) return fail(src.error());
  const auto& reader = **src;
  std::uint64_t other_images = 0;
  for (std::uint64_t i = 0, n = reader.count(); i < n; ++i) {
    auto name = reader.name(i);
    if (name && !page_names.count(*name) && library::is_image_name(*name)) ++other_images;
  }
  // Counted in a pass of its own, because ComicInfo.xml may come before the images. With 2 images
  // outside the unit and 18 of its 20 pages kept, the new count is 20.
  const std::uint64_t count = other_images + kept_pages;
  for (std::uint64_t i = 0, n = reader.count(); i < n; ++i) {
    auto name = reader.name(i);
    // The counting pass skips an entry without a readable name, but here it stops the rewrite, as
    // copying on would silently lose that entry.
    if (!name) return fail("Can't read the entry list of " + path_text(path.filename()));
    if (page_names.count(*name)) continue;
    Result<void> added = {};
    if (is_comicinfo(*name)) {
      auto bytes = reader.read(i);
      if (!bytes) return fail("Can't read " + *name + " in " + path_text(path.filename()));
      added = zip.add_bytes(*name, comicinfo_for(std::move(*bytes), count), true);
    } else {
      added = zip.add_raw(*name, reader, i);
    }
    if (!added) return added;
  }
  return {};
}

// One kept page into an archive: its new bytes, a raw copy of a ZIP entry,
// or the page read through once.
Result<void> Stage::add_page(library::archive::ZipWriter& zip, std::size_t k, const std::string& label) {
  const Assign& a = in.assigns[k];
  const UnitPage& src = in.pages[a.page];
  // The label is copied, while the Stage is held by pointer; it outlives the writer, which is
  // local to archive().
  auto written = [this, label] { counter.step(label); };
  if (auto e = in.encoded.find(k); e != in.encoded.end()) {
    auto added = write_stored(zip, a.final_name, std::move(e->second), written);
    in.encoded.erase(e);
    return added;
  }
  if (src.in_archive && library::is_zip_archive(src.file.native())) {
    auto reader = open_zip(src.file, in.sources.zips());
    if (!reader) return fail(reader.error());
    return zip.add_raw(a.final_name, **reader, src.zip_index, written);
  }
  // The reading function holds pointers to data owned by the input and the Stage, not to locals of
  // this method, so it stays valid if the writer calls it later.
  Sources* sources = &in.sources;
  const UnitPage* page = &src;
  Counter* c = &counter;
  return zip.add(
      a.final_name,
      [sources, page, c]() -> Result<std::string> {
        // Once a fault is noted, pages not yet read are refused instead of being read for nothing.
        if (c->fault) return fail(*c->fault);
        return sources->read(*page);
      },
      false, written);
}

}  // namespace

Result<void> rewrite_targets(const RewriteInput& in, StagedLists& out) {
  Stage stage{in, out, Counter{0, in.assigns.size(), &in.progress, std::nullopt}};
  std::vector<std::pair<FileRef, bool>> targets;  // (target, is new)
  for (const auto& t : in.existing) targets.emplace_back(t, false);
  for (const auto& t : in.created) targets.emplace_back(t, true);

  for (const auto& [target, is_new] : targets) {
    const auto& [path, is_archive] = target;
    // A target not marked as changed is skipped entirely, without staging or counting its pages.
    if (!in.changed.count(path)) continue;
    std::error_code ec;
    if (is_new && !is_archive) {
      // The folder has to exist before its pages are staged inside it. A new archive needs no such
      // step, since its part file is created by the writer.
      fs::create_directories(path, ec);
      if (ec) return fail(ec.message());
    }
    std::vector<std::size_t> selected;
    // Keeps the order of the assigns, which is the order in which pages are handed to the writer.
    for (std::size_t k = 0; k < in.assigns.size(); ++k)
      if (in.assigns[k].file == path) selected.push_back(k);
    // A target left with no pages gets no staged file, only an entry for the commit; an empty
    // archive is not written.
    if (selected.empty()) {
      out.emptied.emplace_back(path, is_archive);
      continue;
    }
    const std::string label = label_of(path);
    auto staged = is_archive ? stage.archive(path, is_new, selected, label) : stage.folder(path, selected, label);
    if (!staged) return staged;
  }
  return {};
}

}  // namespace varnel::page_edit
