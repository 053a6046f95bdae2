/*
 * Fetches one cover per volume over a shared HTTPS client and rebuilds the volume's archive around
 * it. insert_covers walks the volumes in list order and hands each one with a known cover to
 * insert_cover, which downloads the image, checks its format and passes it to
 * rewrite_cbz_with_cover. That step writes a complete temporary archive, renames it over the
 * volume and then drops what is cached for the series. A volume that fails is logged and the loop
 * goes on to the next.
 */
#include "sources/cover_insert.h"

#include <cstdio>
#include <system_error>

#include "library/archive/run_journal.h"
#include "library/archive/zip_writer.h"
#include "library/image/image_sniff.h"
#include "library/model/chapter_cache.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "library/model/volume_names.h"
#include "library/pages/archive.h"
#include "library/pages/page_epoch.h"
#include "library/reader/covers.h"
#include "sources/net/mangadex_endpoints.h"

namespace varnel::mangadex {
namespace fs = std::filesystem;

namespace {

// Other characters are dropped, not replaced, so no dot, slash or space can reach the entry name:
// "pt_br/x" becomes "ptbrx".
std::string safe_token(std::string_view s) {
  std::string out;
  for (char c : s)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += c;
  return out;
}

// One attempt: the body, or why it cannot be the cover.
Result<std::string> download(net::HttpClient& client, const std::string& url) {
  auto reply = client.get(url);
  if (!reply) return fail(reply.error());
  if (reply->status >= 300) return fail("HTTP status " + std::to_string(reply->status));
  // insert_covers sets the client's max_body to kMaxCoverBytes. A body cut off there is refused,
  // as half an image could still pass the format check later.
  if (reply->over_limit) return fail("the image is over 40 MB");
  return std::move(reply->body);
}

}  // namespace

std::string cover_entry_for(const ChosenCover& cover) {
  std::string_view name = cover.file_name;
  // The text after the last dot counts: "a.b.PNG" gives "PNG", case kept. No dot, or nothing
  // usable after it, gives "jpg".
  auto dot = name.find_last_of('.');
  std::string ext = dot == std::string_view::npos ? std::string() : safe_token(name.substr(dot + 1));
  if (ext.empty()) ext = "jpg";
  return std::string(library::kCoverEntryStem) + "_" + safe_token(cover.locale) + "." + ext;
}

Result<void> rewrite_cbz_with_cover(const fs::path& cbz, std::string_view entry_name, std::string image) {
  fs::path tmp = cbz;
  // "v01.cbz" becomes "v01.cbz.covertmp" in the same folder, so the later rename stays within one
  // file system. A leftover of an interrupted run is removed before writing.
  tmp.replace_extension("cbz.covertmp");
  std::error_code ec;
  fs::remove(tmp, ec);
  auto source = library::archive::ZipReader::open(cbz);
  if (!source) {
    if (!fs::exists(cbz, ec)) return fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
    return fail("Not a readable ZIP archive");
  }
  library::archive::RunJournal journal("covers", cbz.parent_path());
  journal.part(tmp);
  // Run at once as a lambda so that each early return meets the one cleanup below, and so that the
  // writer is destroyed before the temporary file is removed or renamed.
  auto written = [&]() -> Result<void> {
    auto writer = library::archive::ZipWriter::create(tmp, true);
    if (!writer) return fail(writer.error());
    library::archive::ZipWriter& zip = **writer;
    // Added before the copy loop, which is what makes the cover the first entry.
    if (auto added = zip.add_bytes(entry_name, std::move(image), true); !added) return added;
    const library::archive::ZipReader* reader = &*source;
    for (std::uint64_t i = 0, n = reader->count(); i < n; ++i) {
      auto name = reader->name(i);
      if (!name) return fail("Can't read the entry list of " + cbz.filename().string());
      // Covers of earlier runs (another locale, another extension) go too.
      if (*name == entry_name || library::is_cover_entry_name(*name)) continue;
      // The reader's test covers links as well, so the trailing slash is what picks out folders.
      if (reader->is_folder_or_link(i) && name->ends_with('/')) {
        if (auto added = zip.add_folder(*name); !added) return added;
        continue;
      }
      std::string entry = *name;
      // Reads the entry when the writer calls it, not here. A read failure travels back through
      // zip.add and ends the whole rewrite, so no volume is replaced by one that lacks a page.
      auto fill = [reader, i, entry]() -> Result<std::string> {
        library::archive::ReadFailure why{};
        auto bytes = reader->read(i, library::archive::MAX_ENTRY_BYTES, &why);
        if (!bytes) return fail("Can't read " + entry + ": " + library::archive::read_failure_text(why));
        return std::move(*bytes);
      };
      if (auto added = zip.add(*name, fill, true); !added) return added;
    }
    return zip.finish();
  }();
  if (!written) {
    fs::remove(tmp, ec);
    return written;
  }
  fs::rename(tmp, cbz, ec);
  if (ec) return fail(ec.message());
  // Covers and page thumbnails of the rewritten volume are drawn afresh.
  library::bump_epoch();
  // The caches are keyed by series folder, so a volume inside an output folder is traced one level
  // further up than one lying directly in the series.
  fs::path series = cbz.parent_path();
  if (library::is_volume_output_dir_name(series.filename().string())) series = series.parent_path();
  library::forget_chapters(series);
  library::forget_series_covers(series);
  return {};
}

Result<void> insert_cover(net::HttpClient& client, const ChosenCover& cover, const fs::path& volume) {
  std::string last = "no attempt";
  std::optional<std::string> image;
  static const int kWaits[] = {400, 800};
  // The waits fall before the second and third attempts only. Any download failure is retried,
  // whatever its cause, and the latest error is the one reported.
  for (int attempt = 0; attempt < 3 && !image; ++attempt) {
    if (attempt > 0) pause_ms(kWaits[attempt - 1]);
    auto body = download(client, cover.url);
    if (body)
      image = std::move(*body);
    else
      last = body.error();
  }
  if (!image) return fail("cover fetch failed after retries: " + last);
  // Checked after the loop, so a reply that arrives whole but is not an image is not fetched
  // again.
  if (!library::sniff_image(*image)) return fail("the download is not a JPEG, PNG, GIF, WebP or BMP image");
  return rewrite_cbz_with_cover(volume, cover_entry_for(cover), std::move(*image));
}

std::vector<std::pair<std::int64_t, std::string>> insert_covers(const CoverProgress& progress, const CoverMap& covers,
                                                                const VolumeFiles& volumes) {
  const std::uint64_t n = volumes.size();
  // An empty progress function is allowed; calling it unchecked would throw. With three volumes
  // the calls are 0/3, 1/3 and 2/3 before each volume, then 3/3.
  auto report = [&](std::uint64_t done) {
    if (progress) progress(done, n);
  };
  std::vector<std::pair<std::int64_t, std::string>> out;
  if (volumes.empty() || covers.empty()) {
    report(n);
    return out;
  }
  auto client = net::http_client({.user_agent = kUserAgent,
                                  .total = std::chrono::seconds(60),
                                  .stall = std::chrono::milliseconds(0),
                                  .max_body = kMaxCoverBytes,
                                  .https_only = true,
                                  .ca_file = sources::mangadex_ca_file()});
  if (!client) return out;
  for (std::uint64_t i = 0; i < n; ++i) {
    report(i);
    const auto& [number, path] = volumes[i];
    auto cover = covers.find(number);
    if (cover == covers.end()) {
      std::fprintf(stderr, "[covers] volume %lld: no MangaDex cover resolved for this volume\n",
                   static_cast<long long>(number));
      continue;
    }
    if (auto done = insert_cover(*client, cover->second, path); done)
      out.emplace_back(number, cover->second.url);
    else
      std::fprintf(stderr, "[covers] volume %lld: cover insert failed: %s\n", static_cast<long long>(number),
                   done.error().c_str());
  }
  report(n);
  return out;
}

}  // namespace varnel::mangadex
