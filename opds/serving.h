// What the catalog links lead to: volume files with HEAD and one byte
// range, page images of zip-based volumes, series and volume covers, and
// the phone's page pictures.
//
// Downloads stream from the file (a range after one seek) and are never
// read into memory; a page is read whole but through the bounded ZIP
// reader, so an oversized entry is refused. Covers and page pictures come
// from the thumbnail cache (which lets at most three generations run and
// makes further callers WAIT). Page counts are cached process-wide by
// (path, modification time, size) under a lock held only for lookups and
// stores. Every serve_* answers its request once; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/pages/archive.h"
#include "library/thumbs/thumbs.h"
#include "net/http_server.h"
#include "opds/context.h"

namespace varnel::opds {

// "{series id}/{volume name}", both percent-encoded, to the canonical path
// of a volume file inside the series' volume folder; none for any name
// with "/", "\\", "..", a NUL or another extension, and for anything
// that resolves outside the folder.
std::optional<std::filesystem::path> resolve_volume(Ctx& ctx, std::string_view volume_path);

void serve_file(net::Request& req, Ctx& ctx, std::string_view volume_path);
void serve_page(net::Request& req, Ctx& ctx, std::string_view volume_path, std::optional<std::uint64_t> page);
// `id` as written in the path (still percent-encoded).
void serve_cover(net::Request& req, Ctx& ctx, std::string_view id);
void serve_volume_cover(net::Request& req, Ctx& ctx, std::string_view volume_path);

struct ZipImage {
  std::string name;
  std::uint64_t index;
};
// The readable page images of an archive, in natural order of full names.
std::vector<ZipImage> zip_image_names(const library::archive::ZipReader& zip);
// 0 when the file cannot be read as a ZIP or has no page images.
std::uint64_t page_count_cached(const std::filesystem::path& path);

// "opds|{path}|{size}|{mtime}".
std::string thumb_key(const std::filesystem::path& path);
// The first image (byte order of names) of a zip-based volume, or of
// another archive in stored order; (file name, bytes).
std::optional<std::pair<std::string, std::string>> first_image_in_zip(const std::filesystem::path& path);
std::optional<std::pair<std::string, std::string>> first_image_in_archive(const std::filesystem::path& path);

// 200 with the image and, when given, a Cache-Control value.
void respond_image(net::Request& req, library::thumbs::Image img, const char* cache_control);

// A page of a series fitted into width × height, keyed by the folder's
// change signature and the page-edit epoch.
std::optional<library::thumbs::Image> remote_page_image(const std::filesystem::path& series, std::uint64_t chapter,
                                                        std::uint64_t page, std::uint32_t width, std::uint32_t height);

}  // namespace varnel::opds
