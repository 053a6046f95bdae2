/*
 * Answers catalog requests with bytes: volume files whole or in part, single pages out of an
 * archive, and cover pictures. A volume is named by series id and file name, and resolve_volume
 * turns that into a real path inside the series folder before anything is opened. Opened archives,
 * page counts and pictures are kept between requests, each tied to what the disk says of the file
 * or folder, so a changed one misses its old entry. The archive pool and the count cache are
 * shared by the request threads and are not locked while an archive is read.
 */
#include "opds/serving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>

#include "base/mutex.h"
#include "base/utf8.h"
#include "library/model/chapter_cache.h"
#include "library/model/dir_stat.h"
#include "library/model/names.h"
#include "library/model/volume_files.h"
#include "library/model/volume_listing.h"
#include "library/pages/page_epoch.h"
#include "library/pages/pages.h"
#include "library/util/dir_entries.h"
#include "library/util/path_text.h"
#include "library/util/unicode_lower.h"
#include "opds/text.h"

namespace varnel::opds {

namespace fs = std::filesystem;
using net::Request;
using net::Response;

namespace {

constexpr std::uint32_t kCoverWidth = 400;
constexpr std::uint32_t kCoverHeight = 600;

// Owns one descriptor and closes it once. Copying is off because a second owner would close the
// same number again, perhaps after it was given to another file.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

struct Stamp {
  std::uint64_t mtime = 0;
  std::uint64_t size = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_mtime > 0 ? static_cast<std::uint64_t>(st.st_mtime) : 0, static_cast<std::uint64_t>(st.st_size)};
}

// EPUB is a ZIP container, so its images can be read as pages like those of a CBZ. Other volume
// kinds get 404 from serve_page.
bool zip_based(const fs::path& p) {
  std::string ext = library::ext_lower(p.native());
  return ext == "cbz" || ext == "epub";
}

// Both ends of the result are inclusive. For size 1000, "bytes=200-299" gives 200 and 299,
// "bytes=-100" and "bytes=900-" both give 900 and 999, and "bytes=0-5000" is cut to 0 and 999.
// Only the first of several ranges is used. size must not be 0, since size - 1 would wrap. A range
// that cannot be met gives nothing, and serve_file then sends the whole file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view value, std::uint64_t size) {
  std::string_view v = base::trim_white_space(value);
  if (!v.starts_with("bytes=")) return std::nullopt;
  v.remove_prefix(6);
  v = base::trim_white_space(v.substr(0, v.find(',')));
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = v.substr(0, dash), b = v.substr(dash + 1);
  std::uint64_t start, end;
  if (a.empty()) {
    auto n = parse_u64(b);
    if (!n) return std::nullopt;
    start = *n > size ? 0 : size - *n;
    end = size - 1;
  } else {
    auto s = parse_u64(a);
    if (!s) return std::nullopt;
    start = *s;
    if (b.empty()) {
      end = size - 1;
    } else {
      auto e = parse_u64(b);
      if (!e) return std::nullopt;
      end = std::min(*e, size - 1);
    }
  }
  if (start >= size || end < start) return std::nullopt;
  return std::make_pair(start, end);
}

// The reader shares ownership of the descriptor, so the file stays open until the last copy of the
// reader is gone. Reading starts at the descriptor's current offset; a read broken by a signal is
// repeated, and another error ends the body just as the end of the file does.
net::BodyReader fd_reader(std::shared_ptr<Fd> file) {
  return [file](char* buf, std::size_t size) -> std::size_t {
    for (;;) {
      ssize_t n = ::read(file->fd, buf, size);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  };
}

// "ch1/001.jpg" gives "001.jpg", and "ch1/" gives "cover.jpg".
std::string last_part_or_cover(std::string_view stored) {
  auto slash = stored.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? stored : stored.substr(slash + 1);
  if (last.empty() || !library::is_valid_utf8(last)) return "cover.jpg";
  return std::string(last);
}

using PageCounts = base::Guarded<std::map<std::string, std::pair<Stamp, std::uint64_t>>>;
PageCounts& page_counts() {
  static PageCounts cache;
  return cache;
}

// Opened archives of the volumes streamed lately, each with its page list,
// lent to one request at a time: opening a ZIP reads its whole central
// directory, which costs more than the page itself.
// Which file a path names right now: an archive replaced or rewritten in
// place is never served from its old opened copy.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileId&) const = default;
};
// When stat fails the size stays -1, which no real file has, so the result cannot equal the id of
// an existing file.
FileId file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The indexes in pages hold only for this zip, so the two travel together.
struct OpenVolume {
  std::string path;
  FileId stamp;
  std::unique_ptr<library::archive::ZipReader> zip;
  std::shared_ptr<const std::vector<ZipImage>> pages;
};
class VolumePool {
 public:
  static constexpr std::size_t kMaxIdle = 32;

  // Moves the volume out of the pool, so two requests at once for one volume open two readers, and
  // both may come back. An entry with an old stamp is left where it is and drifts to the front,
  // where give drops it.
  std::optional<OpenVolume> take(const std::string& path, const FileId& stamp) {
    return idle_.with([&](std::deque<OpenVolume>& idle) -> std::optional<OpenVolume> {
      for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
        if (it->path == path && it->stamp == stamp) {
          OpenVolume v = std::move(*it);
          // base() of a reverse iterator points one past its element. For idle volumes A, B, C
          // with it on C, it.base() is the end and next(it).base() is C.
          idle.erase(std::next(it).base());
          return v;
        }
      }
      return std::nullopt;
    });
  }
  void give(OpenVolume v) {
    idle_.with([&](std::deque<OpenVolume>& idle) {
      idle.push_back(std::move(v));
      if (idle.size() > kMaxIdle) idle.pop_front();
    });
  }

 private:
  base::Guarded<std::deque<OpenVolume>> idle_;  // most recently returned last
};
VolumePool& volume_pool() {
  static VolumePool pool;
  return pool;
}

}  // namespace

void respond_image(Request& req, library::thumbs::Image img, const char* cache_control) {
  Response r = Response::typed(200, std::move(img.mime), std::move(img.bytes));
  if (cache_control) r.headers.emplace_back("Cache-Control", cache_control);
  req.respond(std::move(r));
}

// Splits at the first slash before decoding, so an encoded slash cannot move the cut:
// "ab/Vol%201.cbz" gives id "ab" and name "Vol 1.cbz". The returned path is canonical, and
// serve_page uses it as the pool key.
std::optional<fs::path> resolve_volume(Ctx& ctx, std::string_view volume_path) {
  auto slash = volume_path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string id = percent_decode(volume_path.substr(0, slash));
  std::string name = percent_decode(volume_path.substr(slash + 1));
  // Without this the joined path could name something outside the series folder, and a NUL would
  // cut the name short in C calls. ".." is refused anywhere, so "Vol..1.cbz" fails too.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos || name.find('\0') != std::string::npos)
    return std::nullopt;
  // Only volume files: a series folder can hold notes and pictures too.
  if (!library::is_volume_file_ext(library::ext_lower(name))) return std::nullopt;
  auto series = ctx.find_series(id);
  if (!series) return std::nullopt;
  fs::path joined = series->dir / name;
  std::error_code ec;
  if (!fs::is_regular_file(joined, ec)) return std::nullopt;
  fs::path dir = fs::canonical(series->dir, ec);
  if (ec) return std::nullopt;
  fs::path file = fs::canonical(joined, ec);
  if (ec) return std::nullopt;
  // Compares whole path parts, so for folder /lib/A the file /lib/A/v.cbz passes and /lib/AB/v.cbz
  // does not. A link inside the folder that leads elsewhere stops here, since both paths have
  // their links resolved.
  auto [d, f] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
  if (d != dir.end()) return std::nullopt;
  return file;
}

void serve_file(Request& req, Ctx& ctx, std::string_view volume_path) {
  auto path = resolve_volume(ctx, volume_path);
  if (!path) return req.respond(Response::text(404, "Not found"));
  std::string type = acquisition_mime(*path);
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return req.respond(Response::text(404, "Not found"));
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (req.method() == "HEAD") {
    Response r;
    r.headers = {{"Content-Type", type}, {"Accept-Ranges", "bytes"}};
    r.headers_only = true;
    r.length = size;
    return req.respond(std::move(r));
  }
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  if (size > 0)
    if (auto h = req.header("Range")) range = parse_range(*h, size);
  auto file = std::make_shared<Fd>(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  Response r;
  if (range) {
    if (file->fd < 0 || ::lseek(file->fd, static_cast<off_t>(range->first), SEEK_SET) < 0)
      return req.respond(Response::text(416, "Range error"));
    r.status = 206;
    r.headers = {{"Content-Type", type},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->second) + "/" +
                                       std::to_string(size)}};
    // Both ends count: 200-299 is 100 bytes.
    r.length = range->second - range->first + 1;
  } else {
    if (file->fd < 0) return req.respond(Response::text(404, "Not found"));
    // The size is read again from the open descriptor, so the length sent fits this file even if
    // the path was replaced since stat.
    struct stat now {};
    if (::fstat(file->fd, &now) == 0) size = static_cast<std::uint64_t>(now.st_size);
    r.headers = {{"Content-Type", type}, {"Accept-Ranges", "bytes"}};
    r.length = size;
  }
  ::posix_fadvise(file->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  r.reader = fd_reader(file);
  req.respond(std::move(r));
}

// The order of this list is the page numbering, and page_count_cached counts the same list, so the
// count and the pages served agree. Entries that are not readable are left out of both.
std::vector<ZipImage> zip_image_names(const library::archive::ZipReader& zip) {
  std::vector<ZipImage> out;
  for (std::uint64_t i = 0, n = zip.count(); i < n; ++i) {
    if (!zip.readable(i)) continue;
    auto name = zip.name(i);
    if (name && library::is_image_name(*name)) out.push_back({std::move(*name), i});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ZipImage& a, const ZipImage& b) { return natural_cmp(a.name, b.name) < 0; });
  return out;
}

// The stamp is taken before the archive is read: if the file changes meanwhile, the count is
// stored under the old stamp and the next call counts again. Two threads may both count, and the
// last result is kept. An archive that cannot be opened counts as 0 until its stamp changes.
std::uint64_t page_count_cached(const fs::path& path) {
  Stamp stamp = stamp_of(path);
  auto& cache = page_counts();
  auto known = cache.with([&](auto& map) -> std::optional<std::uint64_t> {
    auto it = map.find(path.native());
    if (it != map.end() && it->second.first == stamp) return it->second.second;
    return std::nullopt;
  });
  if (known) return *known;
  std::uint64_t count = 0;
  if (auto zip = library::archive::ZipReader::open(path)) count = zip_image_names(*zip).size();
  cache.with([&](auto& map) { map[path.native()] = {stamp, count}; });
  return count;
}

void serve_page(Request& req, Ctx& ctx, std::string_view volume_path, std::optional<std::uint64_t> page) {
  auto not_found = [&] { req.respond(Response::text(404, "Not found")); };
  auto path = resolve_volume(ctx, volume_path);
  if (!path || !page || !zip_based(*path)) return not_found();
  // Taken before the archive is opened. A file replaced in between is then pooled under the old
  // id, which no longer matches, and is opened afresh next time.
  FileId stamp = file_id(*path);
  auto vol = volume_pool().take(path->native(), stamp);
  if (!vol) {
    auto zip = library::archive::ZipReader::open(*path);
    if (!zip) return not_found();
    vol = OpenVolume{path->native(), stamp, std::make_unique<library::archive::ZipReader>(std::move(*zip)), nullptr};
    vol->pages = std::make_shared<const std::vector<ZipImage>>(zip_image_names(*vol->zip));
  }
  const auto& names = *vol->pages;
  // Pages count from 0, so with 20 images 19 is the last. The volume goes back to the pool here
  // too, as a bad page number says nothing against the archive.
  if (*page >= names.size()) {
    volume_pool().give(std::move(*vol));
    return not_found();
  }
  const ZipImage& img = names[*page];
  // Bounded: an entry past the reader's limit is refused, not allocated.
  auto bytes = vol->zip->read(img.index);
  // img points into the volume's page list, so the type has to be worked out before give hands the
  // volume to other requests.
  std::string type = library::mime_for_name(img.name);
  volume_pool().give(std::move(*vol));
  if (!bytes) return not_found();
  Response r;
  r.headers = {{"Content-Type", std::move(type)}, {"Cache-Control", "private, max-age=86400"}};
  r.body = std::move(*bytes);
  req.respond(std::move(r));
}

// Size and time are part of the key, so a volume whose size or time changed gets a new picture.
std::string thumb_key(const fs::path& path) {
  struct stat st {};
  std::uint64_t size = 0, mtime = 0;
  if (::stat(path.c_str(), &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    mtime = st.st_mtime > 0 ? static_cast<std::uint64_t>(st.st_mtime) : 0;
  }
  return "opds|" + library::path_text(path) + "|" + std::to_string(size) + "|" + std::to_string(mtime);
}

// Finds the smallest name in byte order in one pass, keeping only a name and an index, and reads
// the bytes of that one entry.
std::optional<std::pair<std::string, std::string>> first_image_in_zip(const fs::path& path) {
  auto zip = library::archive::ZipReader::open(path);
  if (!zip) return std::nullopt;
  std::optional<ZipImage> first;
  for (std::uint64_t i = 0, n = zip->count(); i < n; ++i) {
    if (!zip->readable(i)) continue;
    auto name = zip->name(i);
    if (!name || !library::is_image_name(*name)) continue;
    if (!first || *name < first->name) first = ZipImage{std::move(*name), i};
  }
  if (!first) return std::nullopt;
  auto bytes = zip->read(first->index);
  if (!bytes) return std::nullopt;
  return std::make_pair(last_part_or_cover(first->name), std::move(*bytes));
}

// Goes through the archive in stored order and stops at the first image, without comparing names;
// the end of the archive and an error both give nothing.
std::optional<std::pair<std::string, std::string>> first_image_in_archive(const fs::path& path) {
  auto kind = library::archive_format_for_path(path.native());
  if (!kind) return std::nullopt;
  auto stream = library::archive::open_stream(path, *kind);
  if (!stream) return std::nullopt;
  for (;;) {
    if (stream->next() != library::archive::EntryStream::Step::Entry) return std::nullopt;
    if (!library::is_image_name(stream->name())) continue;
    std::string name = last_part_or_cover(stream->name());
    auto bytes = stream->read();
    if (!bytes) return std::nullopt;
    return std::make_pair(std::move(name), std::move(*bytes));
  }
}

// The first CBZ or EPUB listed gives the cover; the first CBR is used when there is none or no
// image can be read from it.
void serve_cover(Request& req, Ctx& ctx, std::string_view id) {
  auto none = [&] { req.respond(Response::text(404, "No cover")); };
  auto series = ctx.find_series(percent_decode(id));
  if (!series) return none();
  std::optional<fs::path> zip, cbr;
  for (const auto& f : library::listed_volume_files(series->dir)) {
    std::string ext = library::ext_lower(f.native());
    if (!zip && (ext == "cbz" || ext == "epub")) zip = f;
    if (!cbr && ext == "cbr") cbr = f;
  }
  if (!zip && !cbr) return none();
  std::string key = thumb_key(zip ? *zip : *cbr);
  auto img = library::thumbs::get_or_make(key, kCoverWidth, kCoverHeight, [&] {
    std::optional<std::pair<std::string, std::string>> got;
    if (zip) got = first_image_in_zip(*zip);
    if (!got && cbr) got = first_image_in_archive(*cbr);
    return got;
  });
  if (!img) return none();
  respond_image(req, std::move(*img), nullptr);
}

void serve_volume_cover(Request& req, Ctx& ctx, std::string_view volume_path) {
  auto path = resolve_volume(ctx, volume_path);
  if (!path) return req.respond(Response::text(404, "No cover"));
  std::string ext = library::ext_lower(path->native());
  auto img = library::thumbs::get_or_make(thumb_key(*path), kCoverWidth, kCoverHeight,
                                          [&]() -> std::optional<std::pair<std::string, std::string>> {
                                            if (ext == "cbz" || ext == "epub") return first_image_in_zip(*path);
                                            if (ext == "cbr") return first_image_in_archive(*path);
                                            return std::nullopt;
                                          });
  if (!img) return req.respond(Response::text(404, "No cover"));
  respond_image(req, std::move(*img), nullptr);
}

// Chapter and page count from 0. The width is in the key to keep a 300-wide cover apart from the
// 720-wide picture of the same page. Folder time, entry count and EDIT_EPOCH are there so that a
// change in one of them gives a new key.
std::optional<library::thumbs::Image> remote_page_image(const fs::path& series, std::uint64_t chapter,
                                                        std::uint64_t page, std::uint32_t width, std::uint32_t height) {
  std::error_code ec;
  if (!fs::is_directory(series, ec)) return std::nullopt;
  auto sig = library::dir_stat(series);
  std::string key = "remote|" + std::to_string(width) + "|" + library::path_text(series) + "|" +
                    std::to_string(chapter) + "|" + std::to_string(page) + "|" + std::to_string(sig.mtime) + "|" +
                    std::to_string(sig.entries) + "|" + std::to_string(library::EDIT_EPOCH.load());
  return library::thumbs::get_or_make(key, width, height, [&]() -> std::optional<std::pair<std::string, std::string>> {
    auto chapters = library::list_chapters_cached(series);
    if (chapter >= chapters->size()) return std::nullopt;
    auto p = library::chapter_page((*chapters)[chapter], static_cast<std::size_t>(page));
    if (!p) return std::nullopt;
    return std::make_pair(std::move(p->name), std::move(p->bytes));
  });
}

}  // namespace varnel::opds
