/*
 * Downloads a series chapter by chapter into folders of page images and, when there is a plan,
 * packs those folders into volume files. download_series drives one Run: it fetches the chapter
 * list, lets choose_chapters pick from it, calls Run::chapter for each, and then packs, deletes or
 * shelves the chapter folders and adds covers, in that order. Run carries the state between these
 * steps: the folders and missing pages noted while downloading are what packing reads later. A
 * raised SUWA_CANCEL is noticed between pages and during waits; a page that stays unreachable is
 * noted and skipped, while a failed write ends the run. redownload_names writes nothing and only
 * works out free names.
 */
#include "sources/suwayomi/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "library/image/image_sniff.h"
#include "library/image/page_decoders.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/model/output_format.h"
#include "shell/runtime.h"
#include "sources/cover_insert.h"
#include "sources/mangadex.h"
#include "sources/suwayomi/conn.h"
#include "tools/organize/records.h"
#include "tools/organize/volume_stem.h"

namespace varnel::suwayomi {

// One flag for the whole process. download_series lowers it on entry, polls it through cancelled()
// and lends it to its Client, which aborts a request in flight when it goes up.
std::atomic<bool> SUWA_CANCEL{false};

namespace fs = std::filesystem;

namespace {

// Factor on the waits between page attempts: 1.0 is the full length, and 0 makes pause return at
// once.
std::atomic<double> g_pacing{1.0};

// The extensions a page file can have been written with.
constexpr const char* kPageExts[] = {".jpg", ".jpeg", ".png", ".webp", ".gif", ".avif", ".bmp"};

bool cancelled() { return SUWA_CANCEL.load(); }

// Sleeps `ms`, scaled, waking early when the run is cancelled.
void pause(int ms) {
  // Waiting in slices of 20 ms lets a cancel take effect within about one slice. A steady clock
  // keeps a change of the system time from stretching the wait. With a factor of 0.5, 300 ms
  // become 150.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(ms * g_pacing.load()));
  while (std::chrono::steady_clock::now() < until && !cancelled())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A path may hold bytes that are not UTF-8, which JSON output cannot carry. The result is for
// messages and answers; it may no longer name the file it came from.
std::string text(const fs::path& p) { return base::lossy_utf8(p.string()); }

// Follows symlinks, unlike exists_entry. An error counts as "no".
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// At least two digits ("03", "-1", "120").
std::string padded(std::int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

// By the first bytes: a server's error page can come with status 200.
bool is_image(std::string_view bytes) { return library::sniff_image(bytes) || library::looks_like_avif(bytes); }

// A page file of this stem ("0003") that an earlier run wrote.
bool has_page(const fs::path& folder, const std::string& stem) {
  for (const char* ext : kPageExts) {
    // lstat does not follow links, so a symlink with a page's name is not taken for a page.
    struct stat st {};
    if (::lstat((folder / (stem + ext)).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

// Looks at the entry itself, so a dangling symlink counts as well. The searches for a free name
// need this, because such a link still occupies the name.
bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Regular files directly in `folder`, after removing the ".part" files an
// interrupted write left behind.
std::uint64_t page_files(const fs::path& folder) {
  std::error_code ec;
  std::uint64_t n = 0;
  // Collected first and removed after the walk, because it is unspecified whether a directory
  // iterator notices changes made meanwhile. A folder that cannot be opened counts 0 files.
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    if (it->path().extension() == ".part")
      leftovers.push_back(it->path());
    else
      ++n;
  }
  for (const auto& p : leftovers) fs::remove(p, ec);
  return n;
}

// Writes `bytes` as `target` through "{target}.part", then removes the
// files of the same page stem with another image extension.
Result<void> write_page(const fs::path& target, const std::string& bytes) {
  // The suffix is appended to the whole name, "0003.jpg.part", and the rename puts the finished
  // file in place in one step. A write that breaks off leaves just a .part file, which page_files
  // clears later.
  fs::path part = target;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::error_code(errno, std::generic_category()).message());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    // Buffered bytes may reach the disk only at the flush, so a full disk can first show here.
    // Without the test a cut file would be renamed into place. The end of the block closes the
    // stream before the rename.
    if (!out) {
      auto why = std::error_code(errno, std::generic_category()).message();
      std::error_code ec;
      fs::remove(part, ec);
      return fail(why);
    }
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) {
    std::error_code e2;
    fs::remove(part, e2);
    return fail(ec.message());
  }
  // An earlier copy of this page with another type would be packed too.
  const auto stem = target.stem().string();
  const auto own = target.extension().string();
  // Comes after the rename, so the old copy goes only once the new one is in place: a new
  // 0003.webp removes 0003.jpg.
  for (const char* ext : kPageExts) {
    if (own == ext) continue;
    auto other = target.parent_path() / (stem + ext);
    struct stat st {};
    if (::lstat(other.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(other.c_str());
  }
  return {};
}

// State and steps of one download. It keeps references to the arguments and the event sink, so
// both must outlive it. The later steps rely on what chapter has gathered and must not run before
// the last chapter is done.
struct Run {
  Run(const DownloadArgs& a, const Emit& e, library::OutputFormat f)
      : args(a), emit(e), conn(a.base_url, a.username, a.password), format(f) {}
  const DownloadArgs& args;
  const Emit& emit;
  Conn conn;
  Client client;
  library::OutputFormat format;
  fs::path series;
  bool created_series = false;
  std::vector<WantChapter> chapters;
  bool volume_entries = false;
  mangadex::CoverMap covers;
  DownloadResult result;
  RateWindow window{RateWindow::Clock::now()};
  std::vector<fs::path> folders;             // distinct chapter folders, in order
  std::vector<std::string> created_folders;  // chapter folders this run made
  // Per chapter folder, the labels of pages that neither arrived in this
  // run nor were there from an earlier one, by page number.
  std::map<fs::path, std::map<std::int64_t, std::string>> missing;
  bool stop = false;
  std::size_t snapshot_length = 0;  // the packed plan's length
  std::string page_buf;             // one buffer for every page of the run

  // True when no volumes will be packed: the chapter folders themselves are then what the run
  // delivers.
  bool chapters_only() const { return args.raw || args.plan.empty(); }

  void event(const std::string& name, const json& payload) {
    if (emit) emit(name, payload);
  }

  void count_bytes(std::uint64_t n) {
    result.bytes_downloaded += n;
    window.add(n, RateWindow::Clock::now());
  }

  std::string chapter_path(std::int64_t index) const {
    return "/api/v1/manga/" + std::to_string(args.manga_id) + "/chapter/" + std::to_string(index);
  }

  // The page's extension, its bytes in `page_buf`.
  Result<std::string> page_with_retry(std::int64_t index, std::int64_t page) {
    const auto page_path = chapter_path(index) + "/page/" + std::to_string(page);
    std::string last;
    // Four attempts, followed by waits of 300, 600, 900 and 1200 ms at full pacing; the last
    // attempt is followed by its wait too.
    for (int a = 0; a < 4; ++a) {
      auto got = get_bytes_into(conn, client, page_path, page_buf);
      if (got && is_image(page_buf)) return got;
      last = got ? "the server's answer is not an image" : got.error();
      // Tested before the details request and again after the wait, so that a cancel starts no
      // further request. The answer to that request is dropped; it can matter only through its
      // effect on the server.
      if (cancelled()) break;
      (void)get_json(conn, client, chapter_path(index), {});
      pause((a + 1) * 300);
      if (cancelled()) break;
    }
    // A cancel ends up here as well, which is why chapter looks at cancelled() before it takes the
    // error for an unreachable page.
    return fail(last + " (after 4 attempts)");
  }

  // Success covers more than a complete chapter: a chapter without pages, one with skipped pages
  // and a cancel, which shows in `stop`, all return without an error. A folder that cannot be made
  // or a page that cannot be written is an error and ends the whole run.
  Result<void> chapter(const WantChapter& want, std::uint64_t i, std::uint64_t total) {
    std::int64_t pages = 0;
    // The details are asked for first; when the request fails or names no pages, the count from
    // the chapter list is used. With neither, the chapter is passed over: no folder is made and it
    // is not counted.
    if (auto details = get_json(conn, client, chapter_path(want.index), {})) pages = v_i64(*details, "pageCount");
    if (pages <= 0) pages = want.page_count;
    if (pages <= 0) return {};
    const auto label = sanitize_folder(chapter_label(want.number));
    const auto shelf = series / "chapters";
    std::string name = label;
    // A forced raw run writes beside an existing copy instead of into it. The new name has to be
    // free both in the series folder and under "chapters", because shelve may move the folder
    // there at the end.
    const bool fresh = args.raw && args.force;
    if (fresh) {
      name = organize::copy_stem(label, [&](std::string_view n) {
        return exists_entry(series / std::string(n)) || exists_entry(shelf / std::string(n));
      });
    }
    const fs::path folder = series / name;
    // A chapter that an earlier run shelved is brought back first, so its pages are found and need
    // not be fetched again. If the move fails, the run goes on with a new folder.
    if (!fresh && !is_dir(folder) && is_dir(shelf / label)) {
      std::error_code ec;
      fs::rename(shelf / label, folder, ec);
    }
    // Has to be asked before the folder is created. A folder brought back from the shelf exists by
    // now, so a cancelled run does not list it among the partial ones.
    if (!is_dir(folder)) created_folders.push_back(text(folder));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    // Two chapter entries can lead to the same folder name, and the later steps expect each folder
    // once.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    const auto num = organize::chapter_number_text(want.number);
    // The number of files decides: with 20 pages expected and 20 files there, no page is
    // requested. `force` turns this shortcut off and fetches each page again.
    if (!args.force && page_files(folder) >= static_cast<std::uint64_t>(pages)) {
      ++result.chapters_downloaded;
      event("suwayomi:progress", progress("download", i + 1, total, "Ch. " + num + " · already downloaded"));
      return {};
    }
    page_files(folder);  // clears leftovers of an interrupted write
    for (std::int64_t p = 0; p < pages; ++p) {
      if (cancelled()) {
        stop = true;
        return {};
      }
      event("suwayomi:progress",
            progress("download", i, total,
                     "Ch. " + num + " · page " + std::to_string(p + 1) + "/" + std::to_string(pages), window.rate));
      auto got = page_with_retry(want.index, p);
      // A failure under a raised flag comes from the cancel and must not be noted as a skipped
      // page. A page that did arrive is still written, and the loop stops on its next turn.
      if (!got && cancelled()) {
        stop = true;
        return {};
      }
      char stem[32];
      // The server counts pages from 0, while file names, labels and `missing` count from 1: page
      // 0 becomes "0001". Four digits keep the names in reading order up to page 9999.
      std::snprintf(stem, sizeof stem, "%04lld", static_cast<long long>(p + 1));
      if (got) {
        count_bytes(page_buf.size());
        if (auto w = write_page(folder / (std::string(stem) + "." + *got), page_buf); !w) return fail(w.error());
        // Another entry may have failed on this page in the same folder; now that it is here, the
        // note has to go.
        if (auto m = missing.find(folder); m != missing.end()) m->second.erase(p + 1);
      } else {
        std::fprintf(stderr, "suwayomi: skipping unreachable page — %s\n", got.error().c_str());
        auto skipped = "Ch. " + num + " · page " + std::to_string(p + 1);
        event("suwayomi:page-skipped", progress("download", i, total, skipped));
        result.skipped_pages.push_back(skipped);
        // The page is reported as skipped in each case, but it counts as missing only when no
        // earlier run left a file for it, since that older copy can still be packed.
        if (!has_page(folder, stem)) missing[folder][p + 1] = skipped;
      }
    }
    ++result.chapters_downloaded;
    event("suwayomi:progress", progress("download", i + 1, total, "Ch. " + num));
    return {};
  }

  std::set<std::int64_t> plan_numbers() const {
    std::set<std::int64_t> out;
    for (const auto& v : args.plan) out.insert(v.n);
    return out;
  }

  void announce_covers() {
    if (covers.empty()) return;
    json list = json::array();
    for (const auto& [n, url] : mangadex::cover_urls(covers)) list.push_back(json::array({n, url}));
    event("suwayomi:covers", {{"covers", list}});
  }

  // The run's chapter folders that exist, with their numbers.
  std::vector<std::pair<fs::path, double>> numbered_folders() const {
    // The chapter number is read back from the folder name. A folder that is gone, whose name is
    // not valid UTF-8 or holds no number is left out without a message.
    std::vector<std::pair<fs::path, double>> out;
    for (const auto& f : folders)
      if (is_dir(f))
        if (auto name = f.filename().string(); base::is_valid_utf8(name))
          if (auto n = library::parse_num(name)) out.emplace_back(f, *n);
    return out;
  }

  // Notes the volumes whose chapters miss pages, and leaves out of `plan`
  // those whose chapter folders hold no page at all.
  void sort_out_incomplete(std::vector<organize::PlanVolume>& plan) {
    const auto numbered = numbered_folders();
    std::vector<organize::PlanVolume> kept;
    for (auto& v : plan) {
      IncompleteVolume iv{organize::volume_number_text(v.n), "", {}};
      bool matched = false, any_page = false;
      for (double c : v.chapters)
        for (const auto& [folder, n] : numbered) {
          // Both numbers are doubles, one from the plan and one read from a folder name, so they
          // are compared with a tolerance: 10 and 10.1 stay apart, while a rounding difference
          // below 0.000001 does not matter.
          if (std::fabs(n - c) >= 1e-6) continue;
          matched = true;
          any_page = any_page || page_files(folder) > 0;
          if (auto m = missing.find(folder); m != missing.end())
            for (const auto& [_, label] : m->second) iv.missing_pages.push_back(label);
        }
      // Worked out before `iv` is moved from in the next line. A volume is dropped only when a
      // folder matched, no folder of it holds a page and pages are noted as missing. One that
      // matches no folder stays in the plan.
      const bool nothing_arrived = matched && !any_page && !iv.missing_pages.empty();
      if (!iv.missing_pages.empty()) result.incomplete_volumes.push_back(std::move(iv));
      if (!nothing_arrived) kept.push_back(std::move(v));
    }
    plan = std::move(kept);
  }

  // Fits the plan to the chapters that were downloaded, packs it and then checks the outcome,
  // because pack_by_plan can succeed without a file for each volume. An error from here keeps
  // download_series from touching the chapter folders.
  Result<void> pack() {
    auto re = replan(args.plan, volume_entries, chapters, folders);
    if (re.label) event("suwayomi:progress", progress("organize", 0, re.plan.size() * 100, *re.label));
    // Taken before sort_out_incomplete shortens the plan; add_covers passes this length on.
    snapshot_length = re.plan.size();
    sort_out_incomplete(re.plan);
    // Copied after the volumes without a page were dropped, so that the check below does not
    // report them as unpacked.
    const auto snapshot = re.plan;
    organize::PackResult packed;
    // Exceptions from the packing code become an ordinary error here, so download_series has one
    // way of failing to handle.
    try {
      const bool in_root = library::volumes_in_root_for(series, format, args.volumes_in_root);
      packed = organize::pack_by_plan(series, re.plan, format, args.name_template, in_root, args.force,
                                      [&](std::uint64_t done, std::uint64_t total, const std::string& n) {
                                        event("suwayomi:progress", progress("organize", done, total, "VOL." + n));
                                      });
    } catch (...) {
      return fail(runtime::current_exception_text());
    }
    if (!packed.ok()) return fail(*packed.error);
    result.volumes = std::move(packed.volumes);
    // The file name is known only after packing. An incomplete volume that got no file keeps its
    // empty name.
    for (auto& iv : result.incomplete_volumes)
      for (const auto& v : result.volumes)
        if (v.n == iv.n) iv.file = v.file;
    // A planned volume whose chapters are here but that got no file.
    std::vector<double> numbers;
    for (const auto& [_, n] : numbered_folders()) numbers.push_back(n);
    std::set<std::string> written;
    for (const auto& v : result.volumes) written.insert(v.n);
    std::string unpacked;
    for (const auto& v : snapshot) {
      const auto label = organize::volume_number_text(v.n);
      if (written.count(label)) continue;
      // One chapter on disk is enough to expect a file for the volume. A volume with none of its
      // chapters here is passed over, since there was nothing to pack.
      bool here = std::any_of(v.chapters.begin(), v.chapters.end(), [&](double c) {
        return std::any_of(numbers.begin(), numbers.end(), [&](double n) { return std::fabs(n - c) < 1e-6; });
      });
      // Volumes 2 and 5 give "Vol. 2, Vol. 5".
      if (here) unpacked += (unpacked.empty() ? "Vol. " : ", Vol. ") + label;
    }
    if (!unpacked.empty())
      return fail("Downloaded the chapters but couldn't pack " + unpacked +
                  " into a volume. The chapters were kept in " + text(series) + " — retry the download to pack them.");
    return {};
  }

  // Errors are ignored: a folder that cannot be moved stays in the series folder, and the run
  // still succeeds.
  void shelve() {
    std::error_code ec;
    fs::create_directories(series / "chapters", ec);
    for (const auto& f : folders)
      if (is_dir(f)) fs::rename(f, series / "chapters" / f.filename(), ec);
  }

  void add_covers() {
    if (format.kind() != library::OutputFormat::Cbz || result.volumes.empty()) return;
    mangadex::VolumeFiles pairs;
    for (const auto& v : result.volumes) {
      // Takes the first run of digits as the volume number, so "03" gives 3. A text without
      // digits, or with a number too large for 64 bits, gets no cover.
      auto at = std::find_if(v.n.begin(), v.n.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      auto end = std::find_if(at, v.n.end(), [](char ch) { return ch < '0' || ch > '9'; });
      if (at == end) continue;
      std::int64_t n = 0;
      auto [p, ec] = std::from_chars(&*at, &*at + (end - at), n);
      if (ec != std::errc()) continue;
      pairs.emplace_back(n, fs::path(v.file));
    }
    if (pairs.empty()) return;
    // The lookup before the download found nothing. It is repeated with the volumes that were
    // really written, which can differ from the planned ones.
    if (covers.empty()) {
      std::set<std::int64_t> wanted;
      for (const auto& [n, _] : pairs) wanted.insert(n);
      // Covers are a bonus: no answer from MangaDex means none.
      auto found = mangadex::resolve_covers({args.series_name}, wanted, static_cast<std::int64_t>(snapshot_length));
      covers = found ? std::move(*found) : mangadex::CoverMap{};
      announce_covers();
    }
    event("suwayomi:progress", progress("cover", 0, pairs.size(), "Fetching covers…"));
    result.volume_covers = mangadex::insert_covers(
        [&](std::uint64_t done, std::uint64_t total) {
          event("suwayomi:progress", progress("cover", done, total, "Adding covers…"));
        },
        covers, pairs);
  }
};

}  // namespace

void RateWindow::add(std::uint64_t n, Clock::time_point now) {
  bytes += n;
  auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - began).count();
  // Bytes gather until the window is at least 700 ms old; then the rate is renewed and a new
  // window begins. 1400000 bytes in 700 ms give 2000000 bytes per second. In between, the last
  // rate stands, and the age test also rules out a division by zero.
  if (age >= 700) {
    rate = bytes * 1000 / static_cast<std::uint64_t>(age);
    bytes = 0;
    began = now;
  }
}

json progress(const std::string& phase, std::uint64_t done, std::uint64_t total, const std::string& label,
              std::uint64_t bytes_per_sec) {
  return {{"phase", phase}, {"done", done}, {"total", total}, {"label", label}, {"bytes_per_sec", bytes_per_sec}};
}

json to_json(const DownloadResult& r) {
  // Both lists start as arrays so that an empty one answers [] and not null. A cover becomes a
  // pair of volume number and address.
  json covers = json::array();
  for (const auto& [n, url] : r.volume_covers) covers.push_back(json::array({n, url}));
  json incomplete = json::array();
  for (const auto& v : r.incomplete_volumes)
    incomplete.push_back({{"n", v.n}, {"file", v.file}, {"missing_pages", v.missing_pages}});
  return {{"series_path", r.series_path},
          {"chapters_downloaded", r.chapters_downloaded},
          {"volumes", organize::to_json(r.volumes)},
          {"cancelled", r.cancelled},
          {"volume_covers", covers},
          {"skipped_pages", r.skipped_pages},
          {"incomplete_volumes", incomplete},
          {"bytes_downloaded", r.bytes_downloaded},
          {"partial_paths", r.partial_paths}};
}

void set_retry_pacing_ForTesting(double scale) { g_pacing = scale; }

Result<DownloadResult> download_series(const DownloadArgs& args, const Emit& emit) {
  // Comes first so that a cancel left over from an earlier run does not stop this one. One raised
  // during the setup requests below is kept and seen before the first chapter.
  SUWA_CANCEL.exchange(false);
  auto format = library::OutputFormat::parse(args.format);
  if (!format) return fail(format.error());
  Run run(args, emit, *format);
  std::error_code ec;
  if (args.library_root.empty() || !fs::is_directory(args.library_root, ec))
    return fail("Set your library folder first (Settings → Library).");
  // A name that cleans to nothing still gets a folder of the series' own.
  run.series = fs::path(args.library_root) / sanitize_folder(args.series_name, std::to_string(args.manga_id));
  // Must be asked before the folder is created. After a cancel it decides whether the whole series
  // folder or only the new chapter folders are named as partial.
  run.created_series = !is_dir(run.series);
  fs::create_directories(run.series, ec);
  if (ec) return fail(ec.message());
  run.result.series_path = text(run.series);

  auto list = get_json(run.conn, run.client, "/api/v1/manga/" + std::to_string(args.manga_id) + "/chapters",
                       {{"onlineFetch", "true"}});
  if (!list) return fail(list.error());
  if (!list->is_array() || list->empty()) return fail("Suwayomi found no chapters for this series.");
  auto choice = choose_chapters(*list, args.plan, args.raw);
  if (!choice) return fail(choice.error());
  run.chapters = std::move(choice->chapters);
  run.volume_entries = choice->volume_entries;

  // Done before the first chapter so that the covers event goes out early. add_covers works for
  // Cbz only, so other formats skip the lookup, and a failed one leaves the map empty without
  // ending the run.
  if (run.format.kind() == library::OutputFormat::Cbz && !run.chapters_only()) {
    auto found =
        mangadex::resolve_covers({args.series_name}, run.plan_numbers(), static_cast<std::int64_t>(args.plan.size()));
    run.covers = found ? std::move(*found) : mangadex::CoverMap{};
    run.announce_covers();
  }

  // Starts the window anew, so that the time spent on the chapter list and the covers does not
  // press down the first speed reading.
  run.window = RateWindow(RateWindow::Clock::now());
  // From here a raised flag also aborts the request in flight.
  run.client.set_cancel(&SUWA_CANCEL);
  const std::uint64_t total = run.chapters.size();
  for (std::uint64_t i = 0; i < total && !run.stop; ++i) {
    if (cancelled()) {
      run.stop = true;
      break;
    }
    // The error ends the run without a list of partial paths. The pages written so far stay on
    // disk, where a later run finds them.
    if (auto r = run.chapter(run.chapters[i], i, total); !r) return fail(r.error());
  }
  // A cancel is a success with `cancelled` set. Nothing is packed, deleted or shelved, and the
  // caller learns from partial_paths what this run has added.
  if (run.stop) {
    run.result.cancelled = true;
    if (run.created_series)
      run.result.partial_paths = {run.result.series_path};
    else
      run.result.partial_paths = run.created_folders;
    // `result` is a member and not a local variable, so without std::move it would be copied.
    return std::move(run.result);
  }

  if (!run.chapters_only()) {
    if (auto r = run.pack(); !r) return fail(r.error());
    // Reached only after pack has succeeded. Until then the chapter folders hold the downloaded
    // pages, so deleting them any earlier could lose the download.
    if (args.delete_loose) {
      for (const auto& f : run.folders) fs::remove_all(f, ec);
    } else {
      run.shelve();
    }
    run.add_covers();
  } else if (args.chapters_folder) {
    run.shelve();
  }
  run.event("suwayomi:progress", progress("done", total, total, args.series_name));
  return std::move(run.result);
}

// Names are checked against the disk only, not against each other, and nothing is reserved: the
// same number asked twice gives the same name twice.
Result<RedownloadNames> redownload_names(const fs::path& library_root, const std::string& series_name,
                                         const std::vector<double>& chapters, const std::vector<std::int64_t>& volumes,
                                         const std::string& format, const std::optional<std::string>& name_template,
                                         bool volumes_in_root) {
  auto fmt = library::OutputFormat::parse(format);
  if (!fmt) return fail(fmt.error());
  const auto folder_name = sanitize_folder(series_name);
  const auto series = library_root / folder_name;
  RedownloadNames out;
  for (double n : chapters) {
    // Looks in the same two places as a forced raw run in Run::chapter. Both have to change
    // together, or the preview would promise another name than the download uses.
    out.chapters.push_back(organize::copy_stem(sanitize_folder(chapter_label(n)), [&](std::string_view name) {
      return exists_entry(series / std::string(name)) || exists_entry(series / "chapters" / std::string(name));
    }));
  }
  // Volumes lie in the series folder itself or in a subfolder named after the format: the
  // extension "cbz" gives "volumes cbz".
  const auto dir = library::volumes_in_root_for(series, *fmt, volumes_in_root)
                       ? series
                       : series / ("volumes " + std::string(fmt->extension()));
  const auto ext = std::string(fmt->extension());
  const auto slug = library::slugify(folder_name);
  for (auto n : volumes) {
    // Volume 3 goes into the name as "03". The check below adds the extension, so a file of the
    // same stem in another format does not make the name count as taken.
    auto stem = organize::volume_file_stem(name_template, folder_name, slug, padded(n));
    out.volumes.push_back(organize::copy_stem(stem,
                                              [&](std::string_view candidate) {
                                                return exists_entry(dir / (std::string(candidate) + "." + ext));
                                              }) +
                          "." + ext);
  }
  return out;
}

}  // namespace varnel::suwayomi
