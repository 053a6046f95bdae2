/*
 * Packs the chapters of a series folder into volume files, one volume after another. Both entry
 * points fill a Run, let prepare list the chapters and open the journal, then pass write_volume
 * one selection of chapters at a time. The Run carries output folder, naming and progress scale
 * through all volumes. prepare has to come first, since it sets the folder, the series name and
 * the journal that write_volume reads. The first failing volume ends the run, and the results
 * gathered before it are still returned.
 */
#include "tools/organize/pack.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include "base/errno_text.h"
#include "library/archive/run_journal.h"
#include "library/model/chapters.h"
#include "library/model/names.h"
#include "library/util/path_text.h"
#include "library/util/worker_pool.h"
#include "shell/commands.h"
#include "shell/log.h"
#include "shell/result.h"
#include "tools/organize/page_collect.h"
#include "tools/organize/volume_file.h"
#include "tools/organize/volume_stem.h"

namespace varnel::organize {
namespace fs = std::filesystem;

std::string chapter_number_text(double n) {
  if (n - std::trunc(n) == 0) {
    // As a double this constant is 2^63, one past the largest long long, so the test has to be >=:
    // casting a double outside the range is undefined. 1e300 therefore shows as
    // 9223372036854775807.
    constexpr double kMax = 9223372036854775807.0;
    long long whole = n >= kMax    ? std::numeric_limits<long long>::max()
                      : n <= -kMax ? std::numeric_limits<long long>::min()
                                   : static_cast<long long>(n);
    return std::to_string(whole);
  }
  char buf[64];
  // Gives the shortest digits that read back as the same double, whatever the locale: 10.5 stays
  // "10.5". NaN and infinity come here too, because their difference above is NaN and not 0.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(n);
}

std::string volume_number_text(std::uint64_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

namespace {

namespace library = varnel::library;

std::string range_text(std::string_view first, std::string_view last) {
  return "Ch. " + std::string(first) + "\u2013" + std::string(last);
}

// The last component of the series path; "series" when there is none or
// it is not UTF-8.
std::string series_name_of(const fs::path& series) {
  // Trailing slashes are cut first because filename() of "a/b/" is empty; the size test keeps "/"
  // itself from vanishing.
  std::string s = series.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  std::string name = fs::path(s).filename().native();
  if (name.empty() || name == "." || name == ".." || name == "/" || !library::is_valid_utf8(name)) return "series";
  return name;
}

// Looks at the entry itself without following links, so a dangling symbolic link also counts as a
// taken name.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// What both entry points share for one run.
struct Run {
  fs::path out_dir;
  std::string series;
  std::string slug;
  library::OutputFormat format = library::OutputFormat::Cbz;
  // Borrowed from the entry point's arguments, as is progress. Both are dereferenced without a
  // null test, so they must be set before the first volume.
  const std::optional<std::string>* name_template = nullptr;
  bool unique_names = false;
  std::uint64_t total = 0;
  const PackProgress* progress = nullptr;
  unsigned threads = 0;  // of the volume writers; 0: their own choice
  std::unique_ptr<library::archive::RunJournal> journal;

  void report(std::uint64_t done, const std::string& number) const {
    if (*progress) (*progress)(done, total, number);
  }
};

// The pages of `pages` that can no longer be read, by position.
std::vector<std::size_t> unreadable_pages(const VolumePages& pages) {
  std::vector<std::size_t> out;
  PageReader reader(pages);
  // Positions come out ascending, which write_volume relies on when it erases from the back.
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (!reader.read(pages.pages[i])) out.push_back(i);
  return out;
}

// Writes the volume at 0-based position `i` (base i × 100); none when an
// interrupted run had already finished it.
Result<std::optional<VolumeResult>> write_volume(const Run& run, std::size_t i,
                                                 const std::vector<library::Chapter>& chosen, const std::string& number,
                                                 std::string range) {
  if (run.format == library::OutputFormat::Cbr)
    return fail("CBR output requires a RAR writer such as WinRAR/rar.exe; Varnel will not create a fake .cbr file.");
  // Each volume owns 100 steps: the third (i = 2) starts by reporting 202 and ends with 300.
  const std::uint64_t base = i * 100;
  const std::string ext(run.format.extension());

  std::string stem = volume_file_stem(*run.name_template, run.series, run.slug, number);
  // Candidates are tested with their extension, so a volume of another format with the same stem
  // does not block a name.
  if (run.unique_names)
    stem =
        copy_stem(stem, [&](std::string_view c) { return entry_exists(run.out_dir / (std::string(c) + "." + ext)); });
  const fs::path final_path = run.out_dir / (stem + "." + ext);
  // Chapters that share one archive have the same path; the inner folder after the newline keeps
  // their keys apart.
  std::vector<std::string> chapter_keys;
  for (const auto& c : chosen) chapter_keys.push_back(c.path.string() + (c.inner ? "\n" + *c.inner : ""));
  // A volume an interrupted run finished with these very chapters is kept.
  if (entry_exists(final_path) && library::archive::is_recovered_volume(final_path, chapter_keys)) {
    log_line("Organize", "volume " + number + " was finished by an interrupted run and is kept");
    // The bar moves by the full 100 although nothing is written, and the empty optional makes the
    // callers add no result.
    run.report(base + 100, number);
    return std::optional<VolumeResult>();
  }
  if (entry_exists(final_path))
    return fail("Output already exists: " + library::path_text(final_path) +
                ". Undo the previous Varnel operation or choose another format before organizing again.");
  run.report(base + 2, number);

  // A rewrite after a skipped page never moves the bar back.
  std::uint64_t high = base + 2;
  // Passes on growth only: with base 200 and high at 270, a second pass is silent until it exceeds
  // 70 percent. The cap of 99 leaves base + 100 to the finished volume.
  PercentFn percent = [&](std::uint32_t p) {
    std::uint64_t done = base + std::min<std::uint32_t>(p, 99);
    if (done <= high) return;
    high = done;
    run.report(done, number);
  };
  // Recorded before any page is collected or written, so that a killed run leaves both paths
  // behind. The keys may be moved because their last use is above.
  if (run.journal) run.journal->volume(final_path, volume_temp_path(final_path), std::move(chapter_keys));
  VolumePages pages = collect_volume_pages(chosen, percent, run.out_dir);
  if (pages.pages.empty()) {
    std::string damaged;
    for (const auto& d : pages.damaged) damaged += (damaged.empty() ? " (damaged: " : "; ") + d;
    return fail("No readable pages found for volume " + number + (damaged.empty() ? "" : damaged + ")"));
  }

  const std::string title = run.series + " VOL." + number;
  std::vector<std::string> skipped;
  // Each round succeeds, returns or removes at least one page, so the loop ends.
  for (;;) {
    auto written = write_volume_file(run.format, final_path, title, pages, percent, run.threads);
    if (written) break;
    // A page that was readable when collected may be damaged or gone now:
    // leave such pages out and write the volume again.
    auto bad = unreadable_pages(pages);
    // All pages still read, so the cause lies elsewhere and the writer's error is passed on.
    if (bad.empty()) return fail(written.error());
    // Erasing from the highest position down keeps the positions still to come valid. The
    // remaining pages keep their entry names, so the numbering shows a gap.
    for (auto it = bad.rbegin(); it != bad.rend(); ++it) {
      const std::string& name = pages.pages[*it].name;
      log_line("Organize", "volume " + number + ": page " + name + " could not be read and was left out");
      skipped.push_back(name);
      pages.pages.erase(pages.pages.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    if (pages.pages.empty()) return fail("No readable pages found for volume " + number);
  }
  // Erasing backwards, perhaps over several rounds, left the names out of order.
  std::sort(skipped.begin(), skipped.end());

  VolumeResult r;
  r.n = number;
  r.range = std::move(range);
  r.chapters = chosen.size();
  r.file = library::path_text(final_path);
  r.skipped_pages = std::move(skipped);
  r.damaged_chapters = std::move(pages.damaged);
  for (const auto& d : r.damaged_chapters) log_line("Organize", "volume " + number + ": damaged chapter " + d);
  run.report(base + 100, number);
  return std::optional<VolumeResult>(std::move(r));
}

// Checks the folder, lists its chapters and creates the output folder.
Result<std::vector<library::Chapter>> prepare(const fs::path& series, Run& run, bool in_series_folder) {
  std::error_code ec;
  if (!fs::is_directory(series, ec)) return fail("Not a folder: " + library::path_text(series));
  auto chapters = library::list_chapters_impl(series, false);
  if (chapters.empty()) return fail("No chapters found in this folder");
  run.series = series_name_of(series);
  run.slug = library::slugify(run.series);
  run.out_dir = in_series_folder ? series : series / run.format.output_dir_name();
  // What a killed run left is cleaned up before this one writes.
  library::archive::recover_interrupted_runs();
  // Reached only when chapters were found, so a folder without any gets no empty output folder.
  fs::create_directories(run.out_dir, ec);
  if (ec) return fail(base::errno_text(ec.value()));
  run.journal = std::make_unique<library::archive::RunJournal>("organize", series);
  return chapters;
}

}  // namespace

PackResult pack_volumes(const fs::path& series, std::uint64_t per_volume, library::OutputFormat format,
                        const std::optional<std::string>& name_template, const PackProgress& progress,
                        unsigned threads) {
  Run run;
  run.format = format;
  run.name_template = &name_template;
  run.progress = &progress;
  run.threads = library::tool_worker_count(threads, parallel_threads());
  if (per_volume == 0) per_volume = 1;
  PackResult out;
  auto chapters = prepare(series, run, false);
  if (!chapters) {
    out.error = chapters.error();
    return out;
  }
  const std::size_t count = chapters->size();
  // Rounds up: 23 chapters at 10 per volume give (23 + 9) / 10 = 3 volumes with positions 0–9,
  // 10–19 and 20–22, the last cut short by the min below.
  const std::size_t volumes = (count + per_volume - 1) / per_volume;
  run.total = volumes * 100;
  for (std::size_t i = 0; i < volumes; ++i) {
    const std::size_t from = i * per_volume;
    const std::size_t to = std::min<std::size_t>(count, from + per_volume);
    std::vector<library::Chapter> chosen(chapters->begin() + static_cast<std::ptrdiff_t>(from),
                                         chapters->begin() + static_cast<std::ptrdiff_t>(to));
    const auto& first = chosen.front().number;
    const auto& last = chosen.back().number;
    // Unless both ends have a number, the range counts list positions from 1: the third volume of
    // that example reads "Ch. 21–23".
    std::string range = first && last ? range_text(chapter_number_text(*first), chapter_number_text(*last))
                                      : range_text(std::to_string(from + 1), std::to_string(to));
    auto r = write_volume(run, i, chosen, volume_number_text(i + 1), std::move(range));
    if (!r) {
      out.error = r.error();
      return out;
    }
    if (*r) out.volumes.push_back(std::move(**r));
  }
  return out;
}

PackResult pack_by_plan(const fs::path& series, const std::vector<PlanVolume>& plan, library::OutputFormat format,
                        const std::optional<std::string>& name_template, bool volumes_in_series_folder,
                        bool unique_names, const PackProgress& progress) {
  Run run;
  run.format = format;
  run.name_template = &name_template;
  run.unique_names = unique_names;
  run.progress = &progress;
  // Counts plan entries, also those that match nothing; the bar follows the position in the plan,
  // not the volume number.
  run.total = plan.size() * 100;
  PackResult out;
  auto chapters = prepare(series, run, volumes_in_series_folder);
  if (!chapters) {
    out.error = chapters.error();
    return out;
  }
  for (std::size_t k = 0; k < plan.size(); ++k) {
    const PlanVolume& entry = plan[k];
    const std::string number = volume_number_text(entry.n);
    std::vector<library::Chapter> chosen;
    // A number that matches no chapter adds nothing, and one listed twice adds its chapter twice.
    // Chapters without a number never match.
    for (double x : entry.chapters) {
      auto hit = std::find_if(chapters->begin(), chapters->end(), [x](const library::Chapter& c) {
        return c.number && std::abs(*c.number - x) < 0.000001;
      });
      if (hit != chapters->end()) chosen.push_back(*hit);
    }
    if (chosen.empty()) {
      // An entry without chapters is no error: its 100 steps count as done, so the bar still
      // reaches the total.
      run.report((k + 1) * 100, number);
      continue;
    }
    // Uses the plan's first and last numbers, not the matches. Since chosen is not empty,
    // entry.chapters is not either, and front and back are valid.
    std::string range =
        range_text(chapter_number_text(entry.chapters.front()), chapter_number_text(entry.chapters.back()));
    auto r = write_volume(run, k, chosen, number, std::move(range));
    if (!r) {
      out.error = r.error();
      return out;
    }
    if (*r) out.volumes.push_back(std::move(**r));
  }
  return out;
}

}  // namespace varnel::organize
