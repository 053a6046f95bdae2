/*
 * Builds thumbnail keys and URLs, answers thumbnail requests, and fills or clears the cover cache.
 * Requests and priming meet in chapter_thumb, which keys the image by path text, chapter and
 * folder signature and hands thumbs::get_or_make a callback that fetches the source page. Page
 * previews take the same route with a key and box of their own. Forgetting covers rebuilds the
 * same chapter keys to find the files, so both sides must go through chapter_thumb_key.
 */
#include "library/reader/covers.h"

#include <algorithm>

#include "library/model/chapter_cache.h"
#include "library/pages/pages.h"
#include "library/thumbs/thumb_image.h"
#include "library/thumbs/thumbs.h"
#include "library/util/path_text.h"
#include "library/util/worker_pool.h"
#include "shell/open_files.h"

namespace varnel::library {
namespace fs = std::filesystem;

namespace {

constexpr thumbs::Size kChapterBox{360, 540};
constexpr thumbs::Size kPageBox{240, 360};

using Full = std::optional<std::pair<std::string, std::string>>;

// The page's name and bytes, moved out of the result so that the image data is not copied. The
// clamp to SIZE_MAX matters where size_t is narrower than 64 bits: a plain cast could wrap a huge
// index round to a real page.
Full page_of(const Chapter& chapter, std::uint64_t page) {
  auto p = chapter_page(chapter, static_cast<std::size_t>(std::min<std::uint64_t>(page, SIZE_MAX)));
  if (!p) return std::nullopt;
  return std::pair{std::move(p->name), std::move(p->bytes)};
}

// The first page of chapter min(c, last); nothing without chapters.
Full chapter_cover(const fs::path& series, std::uint64_t c) {
  auto chapters = list_chapters_cached(series);
  if (!chapters || chapters->empty()) return std::nullopt;
  // The empty check above must come first, or size() - 1 would wrap. With 3 chapters, c = 7 picks
  // index 2.
  return page_of((*chapters)[std::min<std::uint64_t>(c, chapters->size() - 1)], 0);
}

// path_text goes into the key as given. thumbnail_response passes the decoded request path and
// prime_series_cover passes path_text(series), so a primed cover is found by a request just when
// the two texts are equal.
std::optional<thumbs::Image> chapter_thumb(const fs::path& series, const std::string& path_text, std::uint64_t c) {
  std::string key = chapter_thumb_key(path_text, c, dir_stat(series));
  return thumbs::get_or_make(key, kChapterBox.w, kChapterBox.h, [&] { return chapter_cover(series, c); });
}

}  // namespace

// The version and the three signature fields are part of the key, so a change in one of them leads
// to a new cache file and leaves the old one unused.
std::string chapter_thumb_key(std::string_view path, std::uint64_t chapter, DirStat stat) {
  return "chapter|v" + std::to_string(thumbs::THUMB_VERSION) + "|" + std::string(path) + "|" + std::to_string(chapter) +
         "|" + std::to_string(stat.mtime) + "|" + std::to_string(stat.entries) + "|" + std::to_string(stat.stamp);
}

std::string page_thumb_key(std::string_view path, std::uint64_t chapter, std::uint64_t page, std::string_view v) {
  return "page|" + std::string(path) + "|" + std::to_string(chapter) + "|" + std::to_string(page) + "|" +
         std::string(v);
}

std::string chapter_thumb_url(const std::string& series_path, std::uint64_t chapter) {
  // parse_reader_query reads any `t` but "0" as on, so THUMB_VERSION has to stay nonzero. A new
  // version also changes the URL, which keeps the webview from reusing a response it cached under
  // the old one.
  return reader_asset_url(series_path, chapter, 0) + "&t=" + std::to_string(thumbs::THUMB_VERSION);
}

std::vector<std::string> series_thumb_urls(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(chapter_thumb_url(p, 0));
  return out;
}

std::vector<std::string> chapter_thumb_urls(const std::string& path, const std::vector<std::uint64_t>& indices) {
  std::vector<std::string> out;
  out.reserve(indices.size());
  for (auto i : indices) out.push_back(chapter_thumb_url(path, i));
  return out;
}

SchemeResponse thumbnail_response(const std::string& path, const ReaderQuery& q) {
  std::optional<thumbs::Image> image;
  // `tp` is tested first, so a request with both flags on gets the page preview.
  if (q.tp) {
    image = thumbs::get_or_make(page_thumb_key(path, q.c, q.pg, q.v), kPageBox.w, kPageBox.h, [&]() -> Full {
      auto chapters = list_chapters_cached(path);
      // Unlike a chapter cover, a page preview is not clamped to the last chapter: with 3
      // chapters, c = 3 gives no image and so a 404.
      if (!chapters || q.c >= chapters->size()) return std::nullopt;
      return page_of((*chapters)[q.c], q.pg);
    });
  } else {
    image = chapter_thumb(path, path, q.c);
  }
  if (!image) return scheme::not_found();
  SchemeResponse r;
  r.status = 200;
  r.headers = {{"Content-Type", image->mime}, {"Cache-Control", "max-age=86400"}, {"Access-Control-Allow-Origin", "*"}};
  r.body = std::move(image->bytes);
  return r;
}

// Works on the present signature alone; files stored under earlier signatures stay where they are.
void forget_series_covers(const fs::path& series) {
  std::error_code ec;
  if (!fs::is_directory(series, ec)) return;
  const std::string text = path_text(series);
  const DirStat stat = dir_stat(series);
  auto chapters = list_chapters_cached(series);
  // At least one pass, so the chapter 0 file is removed even when the folder no longer lists any
  // chapters.
  const std::size_t n = std::max<std::size_t>(chapters ? chapters->size() : 0, 1);
  for (std::size_t c = 0; c < n; ++c)
    if (auto file = thumbs::cache_path(chapter_thumb_key(text, c, stat))) fs::remove(*file, ec);
}

void prime_series_cover(const fs::path& series) {
  std::error_code ec;
  if (!fs::is_directory(series, ec)) return;
  (void)chapter_thumb(series, path_text(series), 0);
}

void prime_series_covers(const std::vector<std::string>& paths) {
  (void)for_each_parallel(paths.size(), scan_worker_count(), [&](std::size_t i) {
    open_files::yield_to_foreground();
    // Caught per path, so a series that throws does not keep the others from being primed.
    try {
      prime_series_cover(paths[i]);
    } catch (...) {
    }
  });
}

}  // namespace varnel::library
