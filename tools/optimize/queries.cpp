/*
 * Collects the images and archives below a folder and turns them into unit lists, totals and
 * previews, which the to_json overloads make into JSON. Listing units and analysing sizes encode
 * nothing; the preview reads up to five pages into memory and encodes them in parallel. Each call
 * walks the disk anew and keeps nothing for the next. The undo is the one function here that
 * changes the disk, and it checks the folder's name first.
 */
#include "tools/optimize/queries.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>

#include "base/base64.h"
#include "base/errno_text.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/pages/archive.h"
#include "library/pages/pages.h"
#include "library/util/dir_entries.h"
#include "library/util/path_text.h"
#include "library/util/worker_pool.h"
#include "shell/commands.h"
#include "tools/optimize/collect.h"
#include "tools/optimize/reencode.h"
#include "tools/optimize/run.h"

namespace varnel::optimize {

namespace {

std::uint64_t size_or_zero(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool is_regular(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Counts the folder's own entries, not those of subfolders. A folder that cannot be opened gives
// 0, so an output that was never written does not look finished.
std::uint64_t regular_files_in(const fs::path& folder) {
  library::DirEntries dir(folder);
  std::uint64_t n = 0;
  library::DirEntries::Entry e;
  while (dir.ok() && dir.next(e))
    if (dir.is_file(e)) ++n;
  return n;
}

const char* media_type(std::string_view ext) {
  if (ext == "webp") return "image/webp";
  if (ext == "avif") return "image/avif";
  if (ext == "png") return "image/png";
  return "image/jpeg";
}

std::string data_url(std::string_view ext, std::string_view bytes) {
  return std::string("data:") + media_type(ext) + ";base64," + base::base64_encode(bytes);
}

struct Sample {
  std::string name;
  std::string bytes;
  std::string ext;
};

std::string ext_text(const fs::path& name) {
  const std::string e = name.extension().string();
  return e.empty() || !base::is_valid_utf8(e) ? std::string() : library::ascii_lower(e.substr(1));
}

// Loose images come first: archives are looked at only when the tree holds no image, and then just
// one archive is opened. One chosen page that cannot be read fails the whole preview.
Result<std::vector<Sample>> gather_preview_pages(const fs::path& path) {
  std::vector<fs::path> images;
  if (auto r = collect_images_recursive(path, images); !r) return fail(r.error());
  std::vector<Sample> out;
  if (!images.empty()) {
    // Path order is by characters, not by number, so "10.jpg" comes before "2.jpg" when the first
    // five are taken.
    std::sort(images.begin(), images.end());
    images.resize(std::min<std::size_t>(images.size(), 5));
    for (const auto& p : images) {
      int error = 0;
      auto bytes = base::read_file(p, &error);
      if (!bytes) return fail(base::errno_text(error ? error : EIO));
      out.push_back({name_text(p, "page"), std::move(*bytes), ext_text(p.filename())});
    }
    return out;
  }
  std::vector<fs::path> archives;
  if (auto r = collect_cbz_recursive(path, archives); !r) return fail(r.error());
  if (archives.empty()) return fail("No image files or CBZ pages found for preview");
  auto zip = library::archive::ZipReader::open(archives.front());
  if (!zip) return fail("Could not open " + library::path_text(archives.front()) + " as a ZIP archive");
  std::vector<std::pair<std::string, std::uint64_t>> pages;
  for (std::uint64_t i = 0; i < zip->count(); ++i) {
    auto name = zip->name(i);
    if (name && !zip->is_folder_or_link(i) && library::is_image_name(*name)) pages.emplace_back(*name, i);
  }
  std::sort(pages.begin(), pages.end());
  pages.resize(std::min<std::size_t>(pages.size(), 5));
  for (const auto& [name, index] : pages) {
    library::archive::ReadFailure why{};
    auto bytes = zip->read(index, library::archive::MAX_ENTRY_BYTES, &why);
    if (!bytes) return fail("Could not read " + name + ": " + library::archive::read_failure_text(why));
    // Keeps what follows the last slash or backslash: "Ch 1/003.png" becomes "003.png"; a name
    // without either stays whole.
    std::string last = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    out.push_back({last, std::move(*bytes), ext_text(fs::path(last))});
  }
  if (out.empty()) return fail("No readable image page found in CBZ/ZIP");
  return out;
}

}  // namespace

json to_json(const OptimizeUnit& u) {
  return {{"key", u.key},     {"label", u.label}, {"kind", u.kind},
          {"files", u.files}, {"bytes", u.bytes}, {"optimized", u.optimized}};
}

json to_json(const OptimizeTarget& t) { return {{"dir", t.dir}, {"volumes", t.volumes}}; }

json to_json(const OptimizePreview& p) {
  json samples = json::array();
  for (const auto& s : p.samples)
    samples.push_back({{"name", s.name},
                       {"input_bytes", s.input_bytes},
                       {"output_bytes", s.output_bytes},
                       {"input_data_url", s.input_data_url},
                       {"output_data_url", s.output_data_url},
                       {"reencoded", s.reencoded}});
  return {{"samples", samples}, {"input_bytes", p.input_bytes}, {"output_bytes", p.output_bytes}};
}

json to_json(const ImageAnalysis& a) {
  json dims = json::array();
  for (const auto& d : a.dimensions) dims.push_back({{"width", d.width}, {"height", d.height}, {"files", d.files}});
  return {{"files", a.files}, {"total_bytes", a.total_bytes}, {"average_bytes", a.average_bytes}, {"dimensions", dims}};
}

Result<std::vector<OptimizeUnit>> optimize_units(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return fail("Not a folder: " + library::path_text(path));
  std::vector<fs::path> images, archives;
  if (auto r = collect_images_recursive(path, images); !r) return fail(r.error());
  if (auto r = collect_cbz_recursive(path, archives); !r) return fail(r.error());
  const fs::path base = optimize_output_base(path);
  std::vector<fs::path> outputs;
  // A unit may have been optimized by an earlier run with other settings, so the output folders of
  // both formats, in colour and in grey, are looked at.
  for (const auto& [format, grey] : {std::pair{"webp", false}, {"avif", false}, {"webp", true}, {"avif", true}})
    outputs.push_back(base / optimize_output_name(!archives.empty(), format, grey));

  std::vector<OptimizeUnit> units;
  for (const auto& a : archives) {
    OptimizeUnit u;
    u.key = optimize_unit_key(path, a, true);
    const std::string stem = a.stem().string();
    u.label = base::is_valid_utf8(stem) ? stem : u.key;
    u.kind = "archive";
    u.files = 1;
    u.bytes = size_or_zero(a);
    fs::path rel = a.lexically_relative(path);
    // Outputs are looked up with the extension cbz whatever the source had: "a/Vol 1.zip" counts
    // as optimized when an output folder holds the regular file "a/Vol 1.cbz".
    rel.replace_extension("cbz");
    for (const auto& o : outputs)
      if (is_regular(o / rel)) u.optimized = true;
    units.push_back(std::move(u));
  }
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> groups;  // key → (files, bytes)
  for (const auto& i : images) {
    auto& g = groups[optimize_unit_key(path, i, false)];
    g.first += 1;
    g.second += size_or_zero(i);
  }
  for (const auto& [key, g] : groups) {
    OptimizeUnit u;
    u.key = key;
    u.label = key == "." ? "Loose pages" : key;
    u.kind = "folder";
    u.files = g.first;
    u.bytes = g.second;
    // Twelve source images need at least twelve regular files in one output folder; the files of
    // two outputs are not added together, so two partial runs do not make a finished one.
    for (const auto& o : outputs)
      if (regular_files_in(key == "." ? o : o / key) >= u.files) {
        u.optimized = true;
        break;
      }
    units.push_back(std::move(u));
  }
  std::stable_sort(units.begin(), units.end(), [](const OptimizeUnit& a, const OptimizeUnit& b) {
    auto na = library::parse_num(a.label), nb = library::parse_num(b.label);
    // Presence is compared first, so that the values are read only when both labels have a number;
    // reading an empty optional would be undefined.
    if (na.has_value() != nb.has_value()) return na.has_value();
    if (na && *na != *nb) return *na < *nb;
    return a.label < b.label;
  });
  return units;
}

OptimizeTarget optimize_target_blocking(const fs::path& path) {
  auto dir = library::organized_output_dir(path);
  // Without an organized folder the answer is the path itself with 0 volumes; its files are not
  // counted.
  if (!dir) return {library::path_text(path), 0};
  OptimizeTarget t{library::path_text(*dir), 0};
  library::DirEntries entries(*dir);
  library::DirEntries::Entry e;
  while (entries.ok() && entries.next(e)) {
    if (!entries.is_file(e)) continue;
    const std::string ext = ext_text(fs::path(std::string(e.name)));
    if (ext == "cbz" || ext == "cbr" || ext == "epub" || ext == "pdf") ++t.volumes;
  }
  return t;
}

Result<OptimizePreview> preview_optimization_impl(const PreviewRequest& req) {
  EncodeSettings s{normalized_format(req.format), req.max_width, req.max_height, clamped_quality(req.quality),
                   req.grayscale};
  auto samples = gather_preview_pages(req.path);
  // Each slot starts as a failure and the call for index i writes slot i alone, so the vector
  // needs no lock; its size must not change while the workers run.
  if (!samples) return fail(samples.error());
  // The samples are encoded side by side, each on a thread of its own.
  std::vector<Result<Reencoded>> encoded(samples->size(), fail(""));
  auto pooled =
      library::for_each_parallel(samples->size(), optimize_worker_count(0, parallel_threads()), [&](std::size_t i) {
        const Sample& sample = (*samples)[i];
        encoded[i] = best_optimized_bytes(sample.bytes, sample.ext, s);
      });
  if (!pooled) return fail(pooled.error());
  OptimizePreview out;
  // Results are read back by index, so the samples keep page order whichever worker finished
  // first, and the first failure in that order is the one reported.
  for (std::size_t i = 0; i < samples->size(); ++i) {
    const Sample& sample = (*samples)[i];
    auto& r = encoded[i];
    if (!r) return fail(r.error());
    PreviewSample p;
    p.name = sample.name;
    p.input_bytes = sample.bytes.size();
    p.output_bytes = r->bytes.size();
    p.input_data_url = data_url(sample.ext, sample.bytes);
    p.output_data_url = data_url(r->ext, r->bytes);
    p.reencoded = r->reencoded;
    out.input_bytes += p.input_bytes;
    out.output_bytes += p.output_bytes;
    out.samples.push_back(std::move(p));
  }
  return out;
}

namespace {

struct PairHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const {
    // Width goes in the upper 32 bits and height in the lower, so 1 × 2 packs to 4294967298 and no
    // two sizes share a packed value. Widening before the shift matters, as shifting a 32-bit
    // value by 32 is undefined.
    return std::hash<std::uint64_t>()(std::uint64_t{p.first} << 32 | p.second);
  }
};
using DimensionCounts = std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t, PairHash>;

// The pages of one CBZ/ZIP archive: sizes from its central directory,
// dimensions from the page heads. An archive that does not open adds none.
void count_archive_pages(const fs::path& archive, ImageAnalysis& a, DimensionCounts& counts) {
  auto reader = library::archive::ZipReader::open(archive);
  if (!reader) return;
  library::Chapter chapter;
  chapter.path = archive;
  for (const auto& e : library::archive::zip_file_entries(*reader)) {
    if (!library::is_image_name(e.name)) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry without a known size is skipped before the counters move, so files and total_bytes
    // describe the same pages.
    if (zip_stat_index(reader->handle(), e.index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) continue;
    ++a.files;
    a.total_bytes += st.size;
    // A page whose dimensions cannot be read still counts in files and total_bytes; it is only
    // absent from the dimension table.
    if (auto d = library::page_dims(chapter, library::PageZip{static_cast<std::size_t>(e.index), e.name})) ++counts[*d];
  }
}

}  // namespace

Result<ImageAnalysis> analyze_images_impl(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return fail("Not a folder: " + library::path_text(path));
  std::vector<fs::path> images, archives;
  if (auto r = collect_images_recursive(path, images); !r) return fail(r.error());
  if (auto r = collect_cbz_recursive(path, archives); !r) return fail(r.error());
  std::sort(archives.begin(), archives.end());
  DimensionCounts counts;
  ImageAnalysis a;
  const library::Chapter none{};
  for (const auto& img : images) {
    struct stat st;
    if (::stat(img.c_str(), &st) != 0) return fail(base::errno_text(errno));
    a.total_bytes += static_cast<std::uint64_t>(st.st_size);
    if (auto d = library::page_dims(none, library::PageFile{img})) ++counts[*d];
  }
  // Set before the archives are counted, because count_archive_pages adds to the field and a later
  // assignment would wipe its share.
  a.files = images.size();
  for (const auto& archive : archives) count_archive_pages(archive, a, counts);
  // Integer division rounds down: 10 bytes in 4 files average 2. The test avoids dividing by 0 in
  // a folder without pages.
  a.average_bytes = a.files ? a.total_bytes / a.files : 0;
  for (const auto& [wh, n] : counts) a.dimensions.push_back({wh.first, wh.second, n});
  std::sort(a.dimensions.begin(), a.dimensions.end(), [](const ImageDimensionStat& x, const ImageDimensionStat& y) {
    return x.files != y.files ? x.files > y.files : x.width > y.width;
  });
  // Cut only after the sort, since the table comes out of an unordered map. The totals above still
  // cover the pages of the sizes dropped here.
  if (a.dimensions.size() > 6) a.dimensions.resize(6);
  return a;
}

Result<void> undo_optimize_blocking(const std::string& output_dir) {
  fs::path dir(output_dir);
  // "/a/optimized webp/" has an empty last component in std::filesystem; without this step its
  // name would be empty and be refused below.
  if (dir.filename().empty()) dir = dir.parent_path();  // a trailing "/"
  const std::string name = dir.filename().string();
  const std::string lower = library::ascii_lower(name);
  const bool named = !name.empty() && name != "." && name != ".." && base::is_valid_utf8(name) && lower.size() >= 10 &&
                     lower.starts_with("optimized ");
  if (!named) return fail("Refusing to delete a folder that is not a varnel output: " + output_dir);
  std::error_code ec;
  // The name is checked before this, so a wrong name fails even when nothing exists there.
  if (!fs::is_directory(dir, ec)) return {};
  // remove_all does not follow symbolic links, so for a link it removes just the link.
  fs::remove_all(dir, ec);
  if (ec) return fail("Could not remove " + output_dir + ": " + ec.message());
  return {};
}

}  // namespace varnel::optimize
