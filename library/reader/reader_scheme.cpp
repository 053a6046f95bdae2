/*
 * Writes `reader` URLs and answers the loads of them. A request is parsed into a ReaderQuery, its
 * path decoded and checked to be an existing folder, and then either passed to thumbnail_response
 * or served as page bytes from the cached chapter list. The parser is lenient and turns bad
 * numbers into 0, while a bad path ends in not_found.
 */
#include "library/reader/reader_scheme.h"

#include <filesystem>

#include "library/model/chapter_cache.h"
#include "library/model/names.h"
#include "library/pages/page_epoch.h"
#include "library/pages/pages.h"
#include "library/reader/b64url.h"
#include "library/reader/covers.h"
#include "shell/log.h"

namespace varnel::library {
namespace fs = std::filesystem;

namespace {

// Unsigned decimal with an optional leading "+"; anything else is 0.
std::uint64_t parse_index(std::string_view v) {
  // A single "+" is dropped, so "+12" is 12, while "++12" and "-1" give 0.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps. With n = 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and passes; a 6 lowers the limit to 1844674407370955160 and the
    // result is 0.
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

ReaderQuery parse_reader_query(std::string_view uri) {
  ReaderQuery q;
  auto qm = uri.find('?');
  if (qm == std::string_view::npos) return q;
  std::string_view query = uri.substr(qm + 1);
  // The fragment goes before the split, or it would end up in the last value.
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (true) {
    auto amp = query.find('&');
    // On the last piece amp is npos and substr takes the rest. A piece without "=" is skipped, so
    // a bare "t" does not turn thumbnails on, while "t=" does.
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = piece.substr(0, eq), value = piece.substr(eq + 1);
      if (key == "p")
        q.p = std::string(value);
      else if (key == "c")
        q.c = parse_index(value);
      else if (key == "pg")
        q.pg = parse_index(value);
      else if (key == "t")
        q.t = value != "0";
      else if (key == "tp")
        q.tp = q.tp || value == "1";
      else if (key == "v")
        q.v = std::string(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return q;
}

std::string reader_asset_url(const std::string& series_path, std::uint64_t chapter, std::uint64_t page) {
  std::uint64_t epoch = page_epoch();
  std::string url = "reader://localhost/?p=" + b64url_encode(series_path);
  if (epoch != 0) url += "&e=" + std::to_string(epoch);
  url += "&c=" + std::to_string(chapter) + "&pg=" + std::to_string(page);
  return url;
}

SchemeResponse reader_scheme_response(const std::string& uri) {
  ReaderQuery q = parse_reader_query(uri);
  auto path = b64url_decode(q.p);
  // Paths that are not UTF-8 are refused here, before the text reaches the file system or the log.
  // A missing `p` decodes to an empty path and fails the folder test below.
  if (!path || !is_valid_utf8(*path)) return scheme::not_found();
  // A NUL would cut the path short at the system call and name another folder.
  std::error_code ec;
  if (path->find('\0') != std::string::npos || !fs::is_directory(*path, ec)) return scheme::not_found();
  if (q.tp || q.t) return thumbnail_response(*path, q);
  auto chapters = list_chapters_cached(*path);
  if (!chapters || chapters->empty()) return scheme::not_found();
  // The chapter is clamped to the last one, but the page index is passed on as asked, limited just
  // to what size_t can hold.
  const Chapter& ch = (*chapters)[std::min<std::uint64_t>(q.c, chapters->size() - 1)];
  // Starts as Missing so that the log line has a defined reason even if chapter_page sets none.
  archive::ReadFailure why = archive::ReadFailure::Missing;
  auto page = chapter_page(ch, static_cast<std::size_t>(std::min<std::uint64_t>(q.pg, SIZE_MAX)), &why);
  if (!page) {
    log_line("Reader", "page " + std::to_string(q.pg) + " of " + ch.path.string() +
                           (ch.inner ? " (" + *ch.inner + ")" : "") + ": " + archive::read_failure_text(why));
    return scheme::not_found();
  }
  SchemeResponse r;
  r.status = 200;
  r.headers = {{"Content-Type", mime_for_name(page->name)},
               {"Cache-Control", "max-age=600"},
               {"Access-Control-Allow-Origin", "*"}};
  r.body = std::move(page->bytes);
  return r;
}

void install_reader_scheme() { scheme::set_reader_handler(reader_scheme_response); }

}  // namespace varnel::library
